/*
 * Reads an HTTP/1.x reply from the desk as its bytes arrive, and builds and sends the request that
 * asks for it. ReplyWatcher::complete is a state machine over `stage_`: it finds the head, and
 * read_head checks it and picks the framing (Content-Length, chunked, to the end of the
 * connection, or no body). The chunk stages then loop until the last chunk and its trailers.
 * `at_`, `searched_` and `left_` persist between calls, so each call resumes where the last
 * stopped. loopback_request passes the watcher's complete to the socket exchange as its stop test,
 * then calls finish on the same watcher, and every failure surfaces as LoopbackError.
 */
#include "bridge/loopback_http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace tav::bridge {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

constexpr const char* kNothing = "Tavrine工作台没有回复";
constexpr const char* kIncomplete = "Tavrine工作台的回复不完整";
constexpr const char* kNotHttp = "Tavrine工作台的回复不是 HTTP";
constexpr const char* kBadLength = "Tavrine工作台的回复长度无效";
constexpr const char* kBadChunk = "Tavrine工作台的回复分块无效";
constexpr const char* kBadCoding = "Tavrine工作台的回复编码无法读取";

// Only space and tab count: they are trimmed around values and, at the start of a line, mark a
// folded line.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A header or trailer name must consist only of these characters; a space before the colon, as in
// "Name : v", makes the line kNotHttp.
bool is_token_char(char c) {
  if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Digits only: no sign, no blank, no "0x".
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  std::size_t value = 0;
  // from_chars must consume the whole text: "12x" stops early and is refused, and an empty text is
  // refused too. A value too large for size_t gives result_out_of_range and so nullopt. With base
  // 16 a chunk size "1A" reads as 26.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '-') {
    return std::nullopt;
  }
  return value;
}

// The elements of a comma-separated header value, lower-cased and trimmed (empty ones kept).
std::vector<std::string> list_elements(std::string_view value) {
  std::vector<std::string> elements;
  for (;;) {
    const std::size_t comma = value.find(',');
    // "chunked, gzip" gives {"chunked", "gzip"} and "chunked," gives {"chunked", ""}. Keeping the
    // empty element means the second list is not equal to {"chunked"} in read_head, so it is
    // refused.
    elements.push_back(ascii_lower(trim_blanks(value.substr(0, comma))));
    if (comma == std::string_view::npos) return elements;
    value.remove_prefix(comma + 1);
  }
}

struct Field {
  std::string name;  // lower-cased
  // A view into the line it came from, so it is valid only while those bytes live.
  std::string_view value;
};

// One header or trailer line: a token, a colon right after it, a value without line breaks.
Field read_field(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) throw LoopbackError(kNotHttp);
  for (char c : line.substr(0, colon)) {
    if (!is_token_char(c)) throw LoopbackError(kNotHttp);
  }
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  // A lone CR or LF can survive splitting on CRLF; it is refused here rather than passed on inside
  // a value.
  if (value.find_first_of("\r\n") != std::string_view::npos) throw LoopbackError(kNotHttp);
  return Field{ascii_lower(line.substr(0, colon)), value};
}

// Where the next `marker` at or after `at` starts; nothing while it has not arrived, and then
// `searched` remembers how far the search got, so the next call looks only at new bytes.
std::optional<std::size_t> find_after(const std::string& bytes, std::string_view marker, std::size_t at,
                                      std::size_t& searched) {
  const std::size_t back = marker.size() - 1;
  // Resumes `back` bytes before where the last search stopped, because the marker may straddle the
  // old end. With "\r\n\r\n" (back 3) and 100 bytes ending in "\r\n\r", `searched` is 100, so the
  // search starts at 97 and finds the marker there. It never starts before `at`.
  const std::size_t from = searched > at + back ? searched - back : at;
  const std::size_t found = bytes.find(marker, from);
  if (found == std::string::npos) {
    searched = bytes.size();
    return std::nullopt;
  }
  // Reset because the caller moves past the marker; the next search then starts at the new `at`.
  searched = 0;
  return found;
}

}  // namespace

void ReplyWatcher::read_head(std::string_view head) {
  const std::size_t line_end = head.find(kLineEnd);
  // Without a CRLF the whole head is the status line.
  const std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.x 200" and then a blank and a reason, or nothing.
  if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." || !is_digit(status_line[7]) ||
      status_line[8] != ' ' || !is_digit(status_line[9]) || !is_digit(status_line[10]) || !is_digit(status_line[11]) ||
      (status_line.size() > 12 && status_line[12] != ' ')) {
    throw LoopbackError(kNotHttp);
  }
  const auto code = parse_size(status_line.substr(9, 3), 10);
  // 101 (a protocol switch) and codes outside 100–599 are not a reply this reader can follow.
  if (!code || *code < 100 || *code > 599 || *code == 101) throw LoopbackError(kNotHttp);
  // A lone CR or LF can remain in the status line after cutting at the first CRLF.
  if (status_line.find_first_of("\r\n") != std::string_view::npos) throw LoopbackError(kNotHttp);

  std::optional<std::size_t> length;
  std::vector<std::string> codings;
  bool encoded = false;
  // Skips the two bytes of the CRLF.
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t next = rest.find(kLineEnd);
    const std::string_view line = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
    if (line.empty() || is_blank(line.front())) throw LoopbackError(kNotHttp);  // a folded line
    const Field field = read_field(line);
    if (field.name == "content-length") {
      const auto value = parse_size(field.value, 10);
      // Repeated Content-Length headers must agree: "5" twice is accepted, "5" then "6" is
      // refused.
      if (!value || (length && *length != *value)) throw LoopbackError(kBadLength);
      length = value;
    } else if (field.name == "transfer-encoding") {
      // Transfer-Encoding headers add up in order, so two headers "chunked" give {"chunked",
      // "chunked"}, which is refused below.
      for (auto& element : list_elements(field.value)) codings.push_back(std::move(element));
    } else if (field.name == "content-encoding") {
      for (const auto& element : list_elements(field.value))
        encoded = encoded || (!element.empty() && element != "identity");
    }
  }

  // The interim head's fields were still checked above. `at_` already points past it, so the next
  // head search starts after it.
  if (*code < 200) {  // an interim answer: the real one follows
    stage_ = Stage::head;
    return;
  }
  status_ = static_cast<long>(*code);
  // The reason begins after "HTTP/1.x NNN "; the min guards a 12-byte status line, which gives an
  // empty reason.
  reason_ = std::string(trim_blanks(status_line.substr(std::min<std::size_t>(status_line.size(), 13))));
  // Nothing here asks for compression, and a coding it cannot undo would hand back the coded bytes.
  if (encoded) throw LoopbackError(kBadCoding);
  // These codes carry no body whatever the framing headers say. The coding check above runs first,
  // so a 204 marked with a content coding is still refused.
  if (status_ == 204 || status_ == 304) {
    stage_ = Stage::done;
  } else if (!codings.empty()) {
    // Only the single coding "chunked" is read; "gzip, chunked" is refused.
    if (codings != std::vector<std::string>{"chunked"}) throw LoopbackError(kBadCoding);
    if (length) throw LoopbackError(kBadLength);  // framed twice: which one holds is a guess
    stage_ = Stage::chunk_size;
  } else if (length) {
    left_ = *length;
    // Content-Length 0 ends the reply with the head.
    stage_ = left_ == 0 ? Stage::done : Stage::length;
  } else {
    // With no framing the body runs to the close of the connection, which only finish can see.
    stage_ = Stage::to_end;
  }
}

// Each case either returns or sets the next stage and breaks back into the loop, so one call can
// go from head to done over bytes already present.
bool ReplyWatcher::complete(const std::string& bytes) {
  for (;;) {
    switch (stage_) {
      case Stage::head: {
        const auto end = find_after(bytes, kHeadEnd, at_, searched_);
        if (!end) return false;
        const std::string_view head(bytes.data() + at_, *end - at_);
        at_ = *end + kHeadEnd.size();
        read_head(head);
        break;
      }
      case Stage::length: {
        // Waits until all `left_` body bytes have arrived.
        if (bytes.size() - at_ < left_) return false;
        body_.assign(bytes, at_, left_);  // what follows the length is not part of the reply
        at_ += left_;
        stage_ = Stage::done;
        break;
      }
      case Stage::chunk_size: {
        const auto end = find_after(bytes, kLineEnd, at_, searched_);
        if (!end) return false;
        const std::string_view line(bytes.data() + at_, *end - at_);
        at_ = *end + kLineEnd.size();
        // Hex digits, then blanks and extensions after ";", which are not looked at.
        std::size_t digits = 0;
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) ++digits;
        const std::string_view after = trim_blanks(line.substr(digits));
        const auto size = parse_size(line.substr(0, digits), 16);
        // The subtraction keeps the decoded body within MAX_LOOPBACK_REPLY without overflowing a
        // sum. Example: with 60 MiB decoded, a size line "500000" is 5 MiB, which exceeds the 4
        // MiB left, so it throws. No hex digits give an empty text and so kBadChunk.
        if (!size || (!after.empty() && after.front() != ';') || line.find_first_of("\r\n") != std::string_view::npos ||
            *size > MAX_LOOPBACK_REPLY - body_.size()) {
          throw LoopbackError(kBadChunk);
        }
        left_ = *size;
        // A size of 0 is the last chunk; trailer lines follow.
        stage_ = left_ == 0 ? Stage::trailer : Stage::chunk_data;
        break;
      }
      case Stage::chunk_data: {
        // Takes what has arrived; the rest of the chunk stays in `left_` for the next call.
        const std::size_t take = std::min(left_, bytes.size() - at_);
        body_.append(bytes, at_, take);
        at_ += take;
        left_ -= take;
        if (left_ > 0) return false;
        stage_ = Stage::chunk_end;
        break;
      }
      case Stage::chunk_end: {
        // The data of a chunk is followed by its line end, nothing else.
        const std::string_view next(bytes.data() + at_, std::min<std::size_t>(2, bytes.size() - at_));
        // Compares against a prefix so a wrong byte fails at once. A lone "\r" passes and waits
        // for its "\n", while "x" throws.
        if (next != kLineEnd.substr(0, next.size())) throw LoopbackError(kBadChunk);
        if (next.size() < 2) return false;
        at_ += 2;
        stage_ = Stage::chunk_size;
        break;
      }
      case Stage::trailer: {
        const auto end = find_after(bytes, kLineEnd, at_, searched_);
        if (!end) return false;
        const std::string_view line(bytes.data() + at_, *end - at_);
        at_ = *end + kLineEnd.size();
        // The empty line ends the trailers. Other trailer lines are checked for form and then
        // dropped.
        if (line.empty()) {
          stage_ = Stage::done;
        } else if (is_blank(line.front())) {
          throw LoopbackError(kBadChunk);
        } else {
          (void)read_field(line);
        }
        break;
      }
      // Never complete by itself: only the end of the connection, handled in finish, closes this
      // body.
      case Stage::to_end:
        return false;
      case Stage::done:
        return true;
    }
  }
}

LoopbackResponse ReplyWatcher::finish(const std::string& bytes) {
  const bool whole = complete(bytes);
  // A connection that ended with no bytes at all gives kNothing; any other unfinished reply gives
  // kIncomplete.
  if (!whole && stage_ != Stage::to_end) throw LoopbackError(bytes.empty() ? kNothing : kIncomplete);
  LoopbackResponse response;
  response.status = status_;
  response.reason = reason_;
  // A body running to the end is everything after the head. For length and chunked replies it is
  // the body collected in `body_`, which stays empty for 204 and 304.
  response.body = stage_ == Stage::to_end ? bytes.substr(at_) : body_;
  return response;
}

// A fresh watcher fed every byte at once goes through the same stages as the incremental path.
LoopbackResponse parse_loopback_reply(const std::string& bytes) { return ReplyWatcher().finish(bytes); }

LoopbackResponse loopback_request(const LoopbackRequest& request) {
  // The deadline is fixed before connecting, so connecting, sending and reading all share one
  // `timeout`.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  // "Connection: close" makes the desk end the connection after replying, which is what ends a
  // reply with no framing.
  std::string text = request.method + " " + request.target +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(request.port) +
                     "\r\nConnection: close\r\nAccept: */*\r\n";
  for (const auto& [name, value] : request.headers) {
    // Header values come from our own settings and the token file: a line break would split them.
    if (value.find_first_of("\r\n") != std::string::npos) throw LoopbackError("请求头 " + name + " 含有换行");
    text += name + ": " + value + "\r\n";
  }
  // Every non-GET method sends a Content-Length, including "Content-Length: 0" for an empty body.
  if (request.method != "GET") text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  text += "\r\n";
  if (request.method != "GET") text += request.body;
  ReplyWatcher watcher;
  // The callback lets the socket loop stop as soon as the reply is whole. finish then re-enters
  // the same watcher, which is already done and returns without rescanning.
  return watcher.finish(exchange_on_loopback(request.port, text, request.connect_timeout, deadline,
                                             [&watcher](const std::string& bytes) { return watcher.complete(bytes); }));
}

}  // namespace tav::bridge
