#pragma once
// ICU regular expressions over UTF-8 texts: \s and \d are the Unicode classes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class UnicodeRegex {
 public:
  // Throws std::runtime_error for a pattern ICU rejects (a programming error).
  explicit UnicodeRegex(std::string_view pattern, bool ignore_case = false);
  ~UnicodeRegex();
  UnicodeRegex(const UnicodeRegex&) = delete;
  UnicodeRegex& operator=(const UnicodeRegex&) = delete;

  // Groups of one match as UTF-8; [0] is the whole match, an unmatched group is "".
  using Groups = std::vector<std::string>;

  std::optional<Groups> search(std::string_view text) const;       // first match anywhere
  std::optional<Groups> match_start(std::string_view text) const;  // a match beginning at the start
  std::vector<Groups> find_all(std::string_view text) const;
  std::string replace_first(std::string_view text, std::string_view replacement) const;

 private:
  struct Impl;  // keeps ICU's headers out of this one
  std::unique_ptr<Impl> impl_;
};

// The integer written by a run of Unicode decimal digits; saturates instead of overflowing.
long long decimal_value(std::string_view digits);

}  // namespace tav
