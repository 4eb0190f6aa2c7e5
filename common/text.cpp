#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace tav {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {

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

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string trim(std::string_view text) {
  // From both ends inward: a long text costs only its edges.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!is_space(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (!is_space(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// For ASCII text, lower case and case folding are the same simple map.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string casefold(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::size_t code_point_length(std::string_view text) {
  std::size_t n = 0;
  for_each_code_point(text, [&](UChar32, int32_t, int32_t) {
    ++n;
    return true;
  });
  return n;
}

std::string cut_code_points(std::string_view text, std::size_t count) {
  std::size_t n = 0;
  std::size_t end = text.size();
  for_each_code_point(text, [&](UChar32, int32_t start, int32_t) {
    if (n == count) {
      end = static_cast<std::size_t>(start);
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

std::optional<std::string> decode_utf8_or_gb18030(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    bytes.remove_prefix(3);
  }
  if (is_valid_utf8(bytes)) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open("GB18030", &status), &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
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
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

std::string from_utf16(std::u16string_view utf16) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
  std::string out;
  u.toUTF8String(out);
  return out;
}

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
    const int digit = c >= 0 ? u_charDigitValue(c) : -1;
    const bool is_digit = c >= 0 && u_isdigit(c) && digit >= 0;
    if (have_run && is_digit != run_digits) flush();
    run_digits = is_digit;
    have_run = true;
    if (is_digit) {
      run += static_cast<char>('0' + digit);
    } else {
      run.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(next - start)));
    }
    return true;
  });
  flush();
  return key;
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
