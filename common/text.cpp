#include "common/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

// Only UTF-8 walking and ASCII work here, with no ICU library call: the bridge links this file and
// starts faster without loading ICU. Case mapping and conversions live in text_icu.cpp.
namespace tav {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point starting at `i`, or kInvalid for an ill-formed sequence; `i` moves past what was
// read. An ill-formed sequence consumes its longest well-formed start (at least one byte), as ICU's
// walkers do, so counts over damaged text stay the same.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  ++i;
  if (b0 < 0x80) return b0;
  std::size_t extra = 0;
  unsigned char low = 0x80;  // range of the second byte; later bytes are always 80..BF
  unsigned char high = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, c = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, c = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return kInvalid;
  }
  for (std::size_t k = 0; k < extra; ++k) {
    if (i >= s.size()) return kInvalid;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) return kInvalid;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

// Unicode's White_Space property: a fixed list the standard has promised never to change.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (!f(c, start, i)) return;
  }
}

}  // namespace

namespace {

// The number of code points of valid UTF-8, or nullopt. The same rules as next_code_point,
// without building the code points: prompts of many kilobytes are checked on every inspection.
std::optional<std::size_t> valid_code_points(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  std::size_t count = 0;
  while (p < end) {
    const unsigned b0 = *p;
    ++count;
    if (b0 < 0x80) {
      ++p;
      // The rest of an ASCII run, eight bytes at a time.
      while (end - p >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        p += 8;
        count += 8;
      }
      continue;
    }
    // Three bytes without limits of their own: nearly all of Chinese, taken a run at a time.
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      if (end - p < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return std::nullopt;
      p += 3;
      while (end - p >= 3) {
        const unsigned lead = p[0];
        if (lead < 0xE1 || lead > 0xEF || lead == 0xED || !is_continuation(p[1]) || !is_continuation(p[2])) break;
        p += 3;
        ++count;
      }
      continue;
    }
    std::ptrdiff_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 == 0xE0 || b0 == 0xED) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;   // no overlong forms
      if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return std::nullopt;
    }
    if (end - p < length || p[1] < low || p[1] > high) return std::nullopt;
    for (std::ptrdiff_t k = 2; k < length; ++k) {
      if (!is_continuation(p[k])) return std::nullopt;
    }
    p += length;
  }
  return count;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return valid_code_points(bytes).has_value(); }

std::string_view trimmed(std::string_view text) {
  // From both ends inward: a long text costs only its edges.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the lead byte of the last code point, then read it forward: it must end at `end`.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t next = start;
    if (!is_space(next_code_point(text, next)) || next != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trimmed(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t code_point_length(std::string_view text) {
  if (const auto valid = valid_code_points(text)) return *valid;  // nearly every text
  std::size_t n = 0;
  for_each_code_point(text, [&](char32_t, std::size_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

std::string cut_code_points(std::string_view text, std::size_t count) {
  std::size_t n = 0;
  std::size_t end = text.size();
  for_each_code_point(text, [&](char32_t, std::size_t start, std::size_t) {
    if (n == count) {
      end = start;
      return false;
    }
    ++n;
    return true;
  });
  return std::string(text.substr(0, end));
}

std::optional<long long> parse_int_text(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return std::nullopt;
  long long value = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (9223372036854775807LL - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool NaturalKey::operator<(const NaturalKey& other) const {
  const std::size_t n = std::min(parts.size(), other.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Part& a = parts[i];
    const Part& b = other.parts[i];
    if (a.is_number && b.is_number) {
      if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
      if (a.digits != b.digits) return a.digits < b.digits;
    } else if (!a.is_number && !b.is_number) {
      if (a.text != b.text) return a.text < b.text;
    } else {
      // A number sorts before text, as an int before a str in a mixed key.
      return a.is_number;
    }
  }
  return parts.size() < other.parts.size();
}

bool NaturalKey::operator==(const NaturalKey& other) const { return !(*this < other) && !(other < *this); }

}  // namespace tav
