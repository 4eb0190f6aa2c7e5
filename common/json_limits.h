#pragma once
// Parsing JSON from outside (request bodies, stored files, bridge messages) with a bound on
// nesting. Parsing itself is iterative, but copying, comparing and printing a value recurse
// once per level, so a small text nested a hundred thousand deep overflows the stack long
// after it parsed. The bound is checked on the text, before any value is built.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/json_store.h"

namespace tav {

// Real records nest a handful of levels; 64 leaves a wide margin and keeps recursion shallow.
inline constexpr int MAX_JSON_DEPTH = 64;

struct JsonDepthError : std::runtime_error {
  JsonDepthError(int max_depth, std::size_t offset);
  int max_depth;
  std::size_t offset;  // byte offset of the first array or object past the bound
};

// Byte offset of the first "[" or "{" that opens level `max_depth` + 1, outside strings;
// nothing when the text stays within the bound. The text need not be valid JSON.
std::optional<std::size_t> json_depth_overflow(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// Json::parse behind the depth check: throws JsonDepthError for text nested too deeply, and
// Json::parse_error for text that is not JSON, numbers beyond a double's range included.
Json parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// The same without exceptions: a discarded value (is_discarded()) for either refusal.
Json parse_json_or_discarded(std::string_view text, int max_depth = MAX_JSON_DEPTH);

}  // namespace tav
