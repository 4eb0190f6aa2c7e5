#include "bridge/loopback_http.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "common/text.h"

namespace tav::bridge {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::size_t> parse_size(std::string_view text, int base) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Head {
  long status = 0;
  std::string reason;
  std::optional<std::size_t> content_length;
  bool chunked = false;
  std::size_t body_start = 0;
};

std::optional<Head> parse_head(const std::string& bytes) {
  const std::size_t end = bytes.find(kHeaderEnd);
  if (end == std::string::npos) return std::nullopt;
  Head head;
  head.body_start = end + kHeaderEnd.size();
  std::string_view rest(bytes.data(), end);
  const std::size_t line_end = rest.find("\r\n");
  const std::string_view status_line = rest.substr(0, line_end);
  rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
  if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12 || status_line[8] != ' ') {
    throw LoopbackError("Tavrine工作台的回复不是 HTTP");
  }
  const auto code = parse_size(status_line.substr(9, 3), 10);
  if (!code || *code < 100 || *code > 599) throw LoopbackError("Tavrine工作台的回复不是 HTTP");
  head.status = static_cast<long>(*code);
  if (status_line.size() > 13) head.reason = std::string(trim_view(status_line.substr(13)));
  while (!rest.empty()) {
    const std::size_t next = rest.find("\r\n");
    const std::string_view line = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii_lower(trim_view(line.substr(0, colon)));
    const std::string_view value = trim_view(line.substr(colon + 1));
    if (name == "content-length") {
      const auto length = parse_size(value, 10);
      if (!length || (head.content_length && *head.content_length != *length)) {
        throw LoopbackError("Tavrine工作台的回复长度无效");
      }
      head.content_length = length;
    } else if (name == "transfer-encoding") {
      head.chunked = ascii_lower(value) == "chunked";
    }
  }
  return head;
}

// Where a chunk-size line ends and the size it gives; nothing while the line is incomplete.
struct ChunkLine {
  std::size_t end;  // offset just past its CRLF
  std::size_t size;
};

std::optional<ChunkLine> chunk_line(std::string_view data, std::size_t at) {
  const std::size_t line_end = data.find("\r\n", at);
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view size_text = data.substr(at, line_end - at);
  size_text = trim_view(size_text.substr(0, size_text.find(';')));
  const auto size = parse_size(size_text, 16);
  if (!size || *size > MAX_LOOPBACK_REPLY) throw LoopbackError("Tavrine工作台的回复分块无效");
  return ChunkLine{line_end + 2, *size};
}

// The decoded body of a chunked reply, or nothing while its last chunk has not arrived.
std::optional<std::string> dechunk(std::string_view data) {
  std::string body;
  std::size_t at = 0;
  for (;;) {
    const auto line = chunk_line(data, at);
    if (!line) return std::nullopt;
    if (line->size == 0) return body;
    if (data.size() < line->end + line->size + 2) return std::nullopt;
    body.append(data.substr(line->end, line->size));
    at = line->end + line->size + 2;
  }
}

}  // namespace

bool ReplyWatcher::complete(const std::string& bytes) {
  if (!head_known_) {
    const std::size_t from = head_searched_ >= kHeaderEnd.size() ? head_searched_ - (kHeaderEnd.size() - 1) : 0;
    if (bytes.find(kHeaderEnd, from) == std::string::npos) {
      head_searched_ = bytes.size();
      return false;
    }
    const auto head = parse_head(bytes);
    head_known_ = true;
    chunked_ = head->chunked;
    content_length_ = head->content_length;
    next_chunk_ = head->body_start;
    head_searched_ = head->body_start;
  }
  if (chunked_) {
    const std::string_view data(bytes);
    for (;;) {
      const auto line = chunk_line(data, next_chunk_);
      if (!line) return false;
      if (line->size == 0) return true;
      if (data.size() < line->end + line->size + 2) return false;
      next_chunk_ = line->end + line->size + 2;
    }
  }
  if (content_length_) return bytes.size() - head_searched_ >= *content_length_;
  return false;  // to the end of the connection
}

LoopbackResponse parse_loopback_reply(const std::string& bytes) {
  const auto head = parse_head(bytes);
  if (!head) throw LoopbackError(bytes.empty() ? "Tavrine工作台没有回复" : "Tavrine工作台的回复不完整");
  LoopbackResponse response;
  response.status = head->status;
  response.reason = head->reason;
  const std::string_view data = std::string_view(bytes).substr(head->body_start);
  if (head->chunked) {
    auto body = dechunk(data);
    if (!body) throw LoopbackError("Tavrine工作台的回复不完整");
    response.body = std::move(*body);
  } else if (head->content_length) {
    if (data.size() < *head->content_length) throw LoopbackError("Tavrine工作台的回复不完整");
    response.body = std::string(data.substr(0, *head->content_length));
  } else {
    response.body = std::string(data);
  }
  return response;
}

LoopbackResponse loopback_request(const LoopbackRequest& request) {
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string text = request.method + " " + request.target +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(request.port) +
                     "\r\nConnection: close\r\nAccept: */*\r\n";
  for (const auto& [name, value] : request.headers) {
    // Header values come from our own settings and the token file: a line break would split them.
    if (value.find_first_of("\r\n") != std::string::npos) throw LoopbackError("请求头 " + name + " 含有换行");
    text += name + ": " + value + "\r\n";
  }
  if (request.method != "GET") text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  text += "\r\n";
  if (request.method != "GET") text += request.body;
  ReplyWatcher watcher;
  return parse_loopback_reply(
      exchange_on_loopback(request.port, text, request.connect_timeout, deadline,
                           [&watcher](const std::string& bytes) { return watcher.complete(bytes); }));
}

}  // namespace tav::bridge
