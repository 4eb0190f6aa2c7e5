#pragma once
// Reading and writing the JSON stores, and the loose readers for values that come from outside.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tav {

using Json = nlohmann::ordered_json;

// Whole file as UTF-8 JSON; `fallback` when missing, unreadable, not UTF-8, not JSON or nested
// deeper than MAX_JSON_DEPTH.
Json read_json(const std::filesystem::path& path, const Json& fallback);

// The store text: 2-space indent, "," and ": ", insertion order, non-ASCII as itself,
// no final line break, platform line ends.
std::string format_json(const Json& value);

// Writes through "<name>.tmp" (flushed to the disk) and one rename; the target keeps its old
// content on failure.
void write_json(const std::filesystem::path& path, const Json& value);

// Compact one-line UTF-8 text with non-ASCII unescaped (wire replies).
std::string compact_json(const Json& value);

// Loose boolean: null gives `fallback`; a real boolean as is; else the trimmed, lower-cased
// text must be one of "1", "on", "yes", "true", "是".
bool boolean_value(const Json& value, bool fallback);

// Python-like str() of a value: texts as they are, numbers and literals in JSON spelling.
std::string value_text(const Json& value);

// Integer from a number (fraction cut) or a text holding one; nothing otherwise.
std::optional<long long> loose_int(const Json& value);
long long int_value(const Json& value, long long fallback);

// The text when the value is a text, "" otherwise.
std::string text_or_empty(const Json& value);

// Member of an object, or null when absent or when `object` is not an object.
const Json& member(const Json& object, const char* key);

}  // namespace tav
