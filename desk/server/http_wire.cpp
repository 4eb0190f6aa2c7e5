/*
 * Turns raw request pieces into values the handlers use, and builds reply texts, without touching
 * a socket. Targets are split after the fragment is cut, and queries are decoded field by field.
 * The Content-Length and Transfer-Encoding headers are judged together, with body_length capping
 * the count. Host headers are checked against the loopback names on the arrival port. JSON
 * failures become UserError. The remaining functions build whole answers, the set-up page and file
 * headers.
 */
#include "desk/server/http_wire.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "common/http_client.h"
#include "common/json_limits.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/config.h"
#include "desk/core/user_error.h"

namespace tav {

// The fragment is cut first so a '?' inside it is never taken as the start of the query. Only the
// first '?' splits: "/a?b=1?c#x" gives "/a" and "b=1?c", and "/a" gives "/a" and an empty query.
std::pair<std::string, std::string> split_target(std::string_view target) {
  const auto hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {std::string(target), std::string()};
  return {std::string(target.substr(0, question)), std::string(target.substr(question + 1))};
}

namespace {

// The round trip runs only when the check fails, so valid text is returned untouched.
std::string valid_utf8(std::string text) {
  if (is_valid_utf8(text)) return text;
  return from_utf16(to_utf16(text));  // ICU replaces broken sequences with U+FFFD
}

}  // namespace

Json parse_query(std::string_view query, bool first_wins) {
  Json out = Json::object();
  std::size_t start = 0;
  // The `<=` lets the text after the last '&' be read as a field. An empty query yields one empty
  // field, which has no '=' and is skipped. Example: "a=1&b=&a=2" gives {"a":"2"}, or {"a":"1"}
  // with first_wins.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view field = query.substr(start, end - start);
    start = end + 1;
    const auto eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value = form_decode(field.substr(eq + 1));
    // The value is tested before the key is decoded, so a blank repeat never replaces an earlier
    // value: "a=1&a=" keeps a=1.
    if (value.empty()) continue;
    std::string key = valid_utf8(form_decode(field.substr(0, eq)));
    if (first_wins && out.contains(key)) continue;
    out[key] = valid_utf8(std::move(value));
  }
  return out;
}

std::optional<std::size_t> body_length(const std::optional<std::string>& content_length) {
  if (!content_length) return 0;
  std::string_view text = *content_length;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // A header of only spaces or tabs is refused, not read as 0.
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping at every step keeps the sum from overflowing however many digits arrive.
    // "99999999999999999999" sticks at MAX_BODY_BYTES + 1, and the return cuts it to
    // MAX_BODY_BYTES.
    value = std::min(value * 10 + static_cast<std::size_t>(c - '0'), MAX_BODY_BYTES + 1);
  }
  return std::min(value, MAX_BODY_BYTES);
}

BodyFraming body_framing(const std::vector<std::string>& content_lengths,
                         const std::vector<std::string>& transfer_encodings) {
  BodyFraming framing;
  // Any Transfer-Encoding header forbids every Content-Length. It must be one header whose
  // trimmed, lowercased text is exactly "chunked", so "gzip, chunked" is refused.
  if (!transfer_encodings.empty()) {
    if (!content_lengths.empty()) throw UserError("Content-Length 与 Transfer-Encoding 不能同时出现");
    if (transfer_encodings.size() != 1 || lower(trim(transfer_encodings.front())) != "chunked") {
      std::string named;
      for (const auto& value : transfer_encodings) named += (named.empty() ? "" : ", ") + value;
      throw UserError("不支持的 Transfer-Encoding：" + named);
    }
    framing.chunked = true;
    return framing;
  }
  std::optional<std::string> first;
  // Repeats compare as trimmed text, not as numbers: "5" and " 5" agree, while "5" and "05" throw.
  for (const auto& value : content_lengths) {
    if (!body_length(value)) throw UserError("Content-Length 必须是非负整数");
    if (first && trim(*first) != trim(value)) throw UserError("Content-Length 不一致");
    if (!first) first = value;
  }
  // Every value was checked above, so the dereference holds. With no Content-Length, `first` stays
  // empty and the length is 0.
  framing.length = *body_length(first);
  return framing;
}

std::optional<std::string> foreign_host(const std::vector<std::string>& hosts, int port) {
  // Zero Host headers or two are refused alike.
  if (hosts.size() != 1) return std::string("请求的主机名（Host）缺失或重复");
  const std::string host = ascii_lower(trimmed(hosts.front()));
  const std::string suffix = ":" + std::to_string(port);
  // Matching is done after trimming and lowercasing, so "LocalHost:8080" passes on port 8080. A
  // bare "localhost" without a port fails, and a port of 0 or less makes every host foreign.
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (port > 0 && host == name + suffix) return std::nullopt;
  }
  // The message quotes the header as received, not the lowercased form.
  return "拒绝主机名 " + hosts.front() + "：本机服务只接受 127.0.0.1" + suffix + "、localhost" + suffix + " 或 [::1]" +
         suffix;
}

Json parse_payload(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) throw UserError("请求内容不是有效的 UTF-8 文本");
  Json value;
  try {
    value = parse_json(bytes);
  } catch (const JsonDepthError&) {
    throw UserError("请求内容嵌套超过 " + std::to_string(MAX_JSON_DEPTH) + " 层");
  } catch (const Json::parse_error& e) {
    throw UserError(e.what());
  }
  // Arrays, strings and numbers parse but are still refused, since handlers expect an object.
  if (!value.is_object()) throw UserError("请求内容必须是 JSON 对象");
  return value;
}

std::string raw_json_answer(int status, const Json& body) {
  const std::string text = compact_json(body);
  // Only these three statuses get their own reason phrase; any other status is sent as "Error".
  const char* reason = status == 200   ? "OK"
                       : status == 503 ? "Service Unavailable"
                       : status == 421 ? "Misdirected Request"
                                       : "Error";
  // Content-Length counts the bytes of the compacted text, and Connection: close tells the client
  // this connection ends after the answer.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nServer: " + SERVER_PRODUCT +
         "\r\nContent-Type: " + JSON_CONTENT_TYPE + "\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + text;
}

Json plain_error(const std::string& message) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = message;
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string setup_page(const std::string& account_name) {
  // Escaping before the insertion keeps an account name from adding markup to the page.
  const std::string name = html_escape(account_name);
  return "<!doctype html>\n"
         "<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Orlenta账号绑定</title>\n"
         "<style>\n"
         "body{margin:40px;background:#eef3f8;color:#203047;"
         "font:16px \"Microsoft YaHei\",sans-serif;}\n"
         ".card{max-width:620px;margin:0 auto;padding:28px;background:#ffffff;border-radius:14px;"
         "box-shadow:0 8px 24px rgba(32,48,71,0.12);}\n"
         ".name{color:#078dcc;font-weight:bold;}\n"
         "</style></head><body>\n"
         "<div class=\"card\">\n"
         "<h1>Orlenta账号绑定中</h1>\n"
         "<p>正在把该浏览器标记为：<span class=\"name\">" +
         name +
         "</span></p>\n"
         "<p>绑定完成后可以关闭本页，视频记录会自动汇总到任务栏。</p>\n"
         "</div>\n"
         "</body></html>\n";
}

std::string guess_content_type(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".aac", "audio/aac"},
      {".avi", "video/x-msvideo"},
      {".bmp", "image/bmp"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".flac", "audio/flac"},
      {".gif", "image/gif"},
      {".htm", "text/html"},
      {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".m4a", "audio/mp4"},
      {".md", "text/markdown"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".mpeg", "video/mpeg"},
      {".oga", "audio/ogg"},
      {".ogg", "audio/ogg"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".txt", "text/plain"},
      {".wav", "audio/x-wav"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".xml", "text/xml"},
      {".zip", "application/zip"},
  };
  // Lowercasing lets ".JPG" map to image/jpeg. Only the last extension counts: "a.tar.gz" looks up
  // ".gz", misses the table and gets application/octet-stream, as does a file with no extension.
  std::string ext = path_text(file.extension());
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string content_disposition(const std::string& file_name) {
  // The UTF-8 filename* form carries non-ASCII names in the header as percent escapes.
  return "inline; filename*=UTF-8''" + percent_encode(file_name);
}

}  // namespace tav
