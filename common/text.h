#pragma once
// Unicode text helpers. All texts are UTF-8 std::strings. Case mapping, decoding and natural
// ordering use ICU (text_icu.cpp); the rest does not, so a program that needs only those starts
// without loading ICU.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space at both ends.
std::string trim(std::string_view text);
std::string_view trimmed(std::string_view text);  // the same, as a part of `text`

// Full Unicode lower-casing (root locale).
std::string lower(std::string_view text);

// A-Z to a-z, every other byte kept: enough to compare against ASCII words.
std::string ascii_lower(std::string_view text);

// Full Unicode case folding.
std::string casefold(std::string_view text);

// Number of Unicode code points.
std::size_t code_point_length(std::string_view text);

// The first `count` code points.
std::string cut_code_points(std::string_view text, std::size_t count);

// A text holding an integer: optional white space, an optional sign, digits.
std::optional<long long> parse_int_text(std::string_view text);

// UTF-8 with its byte-order mark dropped, else GB18030; nothing when neither decodes.
std::optional<std::string> decode_utf8_or_gb18030(std::string_view bytes);

// UTF-8 <-> UTF-16 (code units), for Win32 calls and clipboard blocks.
std::u16string to_utf16(std::string_view utf8);
std::string from_utf16(std::u16string_view utf16);

// Sort key of natural order: digit runs compare as numbers, other runs case-folded.
struct NaturalKey {
  struct Part {
    bool is_number = false;
    std::string digits;  // leading zeros removed, for numeric parts
    std::string text;    // case-folded text, for text parts
  };
  std::vector<Part> parts;
  bool operator<(const NaturalKey& other) const;
  bool operator==(const NaturalKey& other) const;
};
NaturalKey natural_key(std::string_view text);

}  // namespace tav
