/*
 * Wraps an ICU regex so callers pass and receive UTF-8: each query converts its input to an ICU
 * UnicodeString, builds a fresh matcher over it and turns every captured group back into UTF-8.
 * The compiled pattern sits in Impl behind a pointer and is only read by the queries, which is why
 * they can be const. decimal_value is a separate helper that walks UTF-8 code points and folds any
 * Unicode decimal digit into a saturating integer.
 */
#include "desk/projects/unicode_regex.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <limits>
#include <stdexcept>

namespace tav {

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

UnicodeRegex::Groups groups_of(icu::RegexMatcher& m) {
  UnicodeRegex::Groups groups;
  const int32_t count = m.groupCount();
  // Group 0 is the whole match, so the loop runs to count inclusive; a group that fails to read is
  // stored as "" so indices stay aligned with the pattern's groups.
  for (int32_t i = 0; i <= count; ++i) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString g = m.group(i, status);
    groups.push_back(U_SUCCESS(status) ? utf8(g) : std::string());
  }
  return groups;
}

std::unique_ptr<icu::RegexMatcher> matcher_for(const icu::RegexPattern& pattern, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to input rather than copying it, so each caller keeps input as a local
  // declared before the matcher.
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("regex matcher: ") + u_errorName(status));
  return m;
}

}  // namespace

struct UnicodeRegex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

UnicodeRegex::UnicodeRegex(std::string_view pattern, bool ignore_case) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  impl_->pattern.reset(
      icu::RegexPattern::compile(unicode(pattern), ignore_case ? UREGEX_CASE_INSENSITIVE : 0, parse_error, status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("regex pattern: ") + u_errorName(status));
}

UnicodeRegex::~UnicodeRegex() = default;

std::optional<UnicodeRegex::Groups> UnicodeRegex::search(std::string_view text) const {
  const icu::UnicodeString input = unicode(text);
  auto m = matcher_for(*impl_->pattern, input);
  UErrorCode status = U_ZERO_ERROR;
  if (!m->find(0, status) || U_FAILURE(status)) return std::nullopt;
  return groups_of(*m);
}

std::optional<UnicodeRegex::Groups> UnicodeRegex::match_start(std::string_view text) const {
  const icu::UnicodeString input = unicode(text);
  auto m = matcher_for(*impl_->pattern, input);
  UErrorCode status = U_ZERO_ERROR;
  // lookingAt anchors the match at the start of the text but not at its end.
  if (!m->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  return groups_of(*m);
}

std::vector<UnicodeRegex::Groups> UnicodeRegex::find_all(std::string_view text) const {
  const icu::UnicodeString input = unicode(text);
  auto m = matcher_for(*impl_->pattern, input);
  std::vector<Groups> all;
  while (m->find()) all.push_back(groups_of(*m));
  return all;
}

std::string UnicodeRegex::replace_first(std::string_view text, std::string_view replacement) const {
  const icu::UnicodeString input = unicode(text);
  auto m = matcher_for(*impl_->pattern, input);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = m->replaceFirst(unicode(replacement), status);
  // If the replacement fails, the text comes back unchanged instead of throwing.
  if (U_FAILURE(status)) return std::string(text);
  return utf8(out);
}

long long decimal_value(std::string_view digits) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  const auto* s = reinterpret_cast<const uint8_t*>(digits.data());
  const int32_t length = static_cast<int32_t>(digits.size());
  long long value = 0;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An ill-formed UTF-8 sequence gives a negative c; it is skipped like any other non-digit, so
    // "1a2" gives 12.
    const int d = c >= 0 ? u_charDigitValue(c) : -1;
    if (d < 0) continue;
    // Equivalent to value * 10 + d > kMax without overflowing; once value is pinned at kMax, every
    // later digit fails the same test, so it stays there.
    value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
  }
  return value;
}

}  // namespace tav
