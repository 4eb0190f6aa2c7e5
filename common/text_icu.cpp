/*
 * Implements the text functions that need ICU: lowering and case folding with an ASCII shortcut,
 * UTF-8 or GB18030 decoding, UTF-8/UTF-16 conversion and natural sort keys. Conversions go through
 * icu::UnicodeString. natural_key walks code points with ICU's U8_NEXT and case-folds each
 * non-digit run through casefold, producing keys that NaturalKey::operator< in text.cpp compares.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

// Case mapping, legacy decoding and natural ordering: the text functions that need ICU's data.
namespace tav {

namespace {

// Calls f with each code point and its byte range [start, next); ill-formed bytes arrive as a
// negative code point, and f returning false stops the walk.
template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!f(c, start, i)) return;
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string lower(std::string_view text) {
  // For ASCII text, lower case and case folding are the same simple map.
  if (is_ascii(text)) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale applies no language-specific rules, so the result does not depend on the
  // user's locale.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string casefold(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Default full folding maps case variants to one form for comparison, e.g. "Straße" and
  // "STRASSE" both fold to "strasse".
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::string> decode_utf8_or_gb18030(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    // A UTF-8 byte-order mark is dropped before either attempt.
    bytes.remove_prefix(3);
  }
  // Valid UTF-8 is returned unchanged; GB18030 is tried only otherwise.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  // The unique_ptr closes the converter on every return path.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open("GB18030", &status), &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // The stop callback turns any byte sequence GB18030 cannot map into an error status, so such
  // input yields nullopt instead of replacement characters.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::u16string to_utf16(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The UnicodeString's buffer holds UTF-16 code units, copied as they are into the u16string.
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

std::string from_utf16(std::u16string_view utf16) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Splits the text into alternating digit and non-digit runs, e.g. "Part10b" gives text "part",
// number "10", text "b".
NaturalKey natural_key(std::string_view text) {
  NaturalKey key;
  std::string run;
  bool run_digits = false;
  bool have_run = false;
  auto flush = [&]() {
    if (!have_run) return;
    NaturalKey::Part part;
    part.is_number = run_digits;
    if (run_digits) {
      // Leading zeros go but one digit always stays, so "007" keeps "7" and "000" keeps "0".
      std::size_t z = 0;
      while (z + 1 < run.size() && run[z] == '0') ++z;
      part.digits = run.substr(z);
    } else {
      part.text = casefold(run);
    }
    key.parts.push_back(std::move(part));
    run.clear();
    have_run = false;
  };
  for_each_code_point(text, [&](UChar32 c, int32_t start, int32_t next) {
    // Digits of any script count and are written as ASCII by their value, so full-width digits
    // compare with ASCII ones; ill-formed bytes (negative c) are treated as text.
    const int digit = c >= 0 ? u_charDigitValue(c) : -1;
    const bool is_digit = c >= 0 && u_isdigit(c) && digit >= 0;
    if (have_run && is_digit != run_digits) flush();
    run_digits = is_digit;
    have_run = true;
    if (is_digit) {
      run += static_cast<char>('0' + digit);
    } else {
      // Non-digits keep their original bytes, ill-formed ones included; folding happens once per
      // run in flush.
      run.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(next - start)));
    }
    return true;
  });
  // Inside the loop only a change of kind flushes, so the last run is flushed here.
  flush();
  return key;
}

}  // namespace tav
