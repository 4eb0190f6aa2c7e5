#include "common/json_store.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/durable_file.h"
#include "common/json_limits.h"
#include "common/text.h"

namespace tav {

namespace fs = std::filesystem;

Json read_json(const fs::path& path, const Json& fallback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fallback;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fallback;
  const std::string text = buf.str();
  if (!is_valid_utf8(text)) return fallback;
  // A store nested too deeply to handle safely is as unreadable as a broken one.
  Json parsed = parse_json_or_discarded(text);
  if (parsed.is_discarded()) return fallback;
  return parsed;
}

std::string format_json(const Json& value) {
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
#ifdef _WIN32
  // Raw line breaks only ever separate items: inside texts they are escaped.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
#else
  return text;
#endif
}

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void write_json(const fs::path& path, const Json& value) {
  const std::string text = format_json(value);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  fs::path tmp = path;
  tmp += ".tmp";
  // The data is on the disk before the rename, so a power loss leaves the old or the new
  // store, never an empty one.
  write_file_synced(tmp, text);
  replace_file_synced(tmp, path);
}

std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
      std::ostringstream s;
      s << static_cast<long long>(d) << ".0";
      return s.str();
    }
  }
  return compact_json(value);
}

bool boolean_value(const Json& value, bool fallback) {
  if (value.is_null()) return fallback;
  if (value.is_boolean()) return value.get<bool>();
  const std::string t = lower(trim(value_text(value)));
  return t == "1" || t == "on" || t == "yes" || t == "true" || t == "是";
}

std::optional<long long> loose_int(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (value.is_string()) return parse_int_text(value.get<std::string>());
  return std::nullopt;
}

long long int_value(const Json& value, long long fallback) { return loose_int(value).value_or(fallback); }

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

const Json& member(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace tav
