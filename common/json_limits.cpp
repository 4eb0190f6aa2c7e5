#include "common/json_limits.h"

#include <string>

namespace tav {

JsonDepthError::JsonDepthError(int max_depth_, std::size_t offset_)
    : std::runtime_error("JSON nests deeper than " + std::to_string(max_depth_) + " levels (at byte " +
                         std::to_string(offset_) + ")"),
      max_depth(max_depth_),
      offset(offset_) {}

std::optional<std::size_t> json_depth_overflow(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return i;
        break;
      case ']':
      case '}':
        // Unbalanced closers make the text invalid; the parser reports that, not us.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

Json parse_json(std::string_view text, int max_depth) {
  if (const auto at = json_depth_overflow(text, max_depth)) throw JsonDepthError(max_depth, *at);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::out_of_range& e) {
    // A number too large for a double (1e400) is bad input like any other, not a different kind
    // of failure that a caller catching parse_error would let through.
    std::string what = e.what();
    if (const auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    throw Json::parse_error::create(101, 0, what, nullptr);
  }
}

Json parse_json_or_discarded(std::string_view text, int max_depth) {
  if (json_depth_overflow(text, max_depth)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace tav
