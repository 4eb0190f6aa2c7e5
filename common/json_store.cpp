#include "common/json_store.h"

#include <charconv>
#include <cmath>
#include <cstdint>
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

namespace {

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// Writes the same bytes as nlohmann's dump(2, ' ', false, replace) straight into one buffer:
// the library's serializer costs several times the disk write on a large video list.
class StoreWriter {
 public:
  explicit StoreWriter(std::string& out) : out_(out) {}

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object:
        container(v, depth, '{', '}', true);
        return;
      case Json::value_t::array:
        container(v, depth, '[', ']', false);
        return;
      case Json::value_t::string:
        string(v.get_ref<const std::string&>());
        return;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::null:
        out_ += "null";
        return;
      case Json::value_t::number_integer:
        integer(v.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        integer(v.get<std::uint64_t>());
        return;
      default:
        // Floats and the rest are rare in stores: the library's own spelling keeps them exact.
        out_ += v.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
  }

 private:
  void container(const Json& v, int depth, char open, char close, bool keyed) {
    if (v.empty()) {
      out_ += open;
      out_ += close;
      return;
    }
    out_ += open;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      out_ += kLineEnd;
      out_.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
      if (keyed) {
        string(it.key());
        out_ += ": ";
      }
      value(*it, depth + 1);
    }
    out_ += kLineEnd;
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    out_ += close;
  }

  template <typename Int>
  void integer(Int n) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
  }

  void string(const std::string& s) {
    if (!is_valid_utf8(s)) {
      // The library's replacement of broken sequences, byte for byte.
      out_ += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
    out_ += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s, plain, i - plain);
      plain = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
        }
      }
    }
    out_.append(s, plain, std::string::npos);
    out_ += '"';
  }

  std::string& out_;
};

// Nearly the written size (escapes aside), so the text is reserved once: growing a large store
// by doubling spent more time copying and faulting in memory than formatting it.
std::size_t estimated_size(const Json& v, std::size_t depth) {
  switch (v.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      std::size_t n = 2 + kLineEnd.size() + depth * 2;
      const bool keyed = v.is_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        n += 1 + kLineEnd.size() + (depth + 1) * 2 + estimated_size(*it, depth + 1);
        if (keyed) n += it.key().size() + 4;
      }
      return n;
    }
    case Json::value_t::string:
      return v.get_ref<const std::string&>().size() + 2;
    default:
      return 8;
  }
}

}  // namespace

std::string format_json(const Json& value) {
  std::string text;
  const std::size_t estimate = estimated_size(value, 0);
  text.reserve(estimate + estimate / 16 + 64);
  StoreWriter(text).value(value, 0);
  return text;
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
  // Unicode lower-casing maps no non-ASCII letter onto these ASCII words: ASCII lowering is enough.
  const std::string t = ascii_lower(trim(value_text(value)));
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
  // The library's find compares every key to the C string byte by byte; comparing lengths first
  // made a scan of a large video list several times faster.
  const std::string_view wanted(key);
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
    if (name == wanted) return value;
  }
  return null_value;
}

}  // namespace tav
