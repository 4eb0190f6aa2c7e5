#pragma once
// The bridge's HTTP client: one request to the desk on 127.0.0.1, "Connection: close", no
// proxies, no redirects. Small on purpose: a general client library costs more to load than
// the bridge spends on everything else.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tav::bridge {

struct LoopbackRequest {
  int port = 0;
  std::string method = "GET";
  std::string target = "/";  // path and query, already encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with Content-Length when the method is not GET
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds timeout{30000};  // the whole exchange
};

struct LoopbackResponse {
  long status = 0;
  std::string reason;
  std::string body;
};

// No answer, a time-out, a reply that is not HTTP/1.x or larger than the limit.
struct LoopbackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The desk's replies are small; a larger one is refused rather than held in memory.
inline constexpr std::size_t MAX_LOOPBACK_REPLY = 64u << 20;

LoopbackResponse loopback_request(const LoopbackRequest& request);

// The reply as read off the socket: status line, headers, body by Content-Length, chunked or
// to the end. Throws LoopbackError on anything else.
LoopbackResponse parse_loopback_reply(const std::string& bytes);

// Tells, as the bytes of one reply arrive, whether they hold all of it. It remembers how far it
// got, so each call looks only at what is new: a reply that comes in many small chunks costs
// time in proportion to its length, not to its length squared.
class ReplyWatcher {
 public:
  // `bytes` is everything received so far (it only grows between calls). Throws LoopbackError
  // for a reply that is not HTTP or has a broken chunk.
  bool complete(const std::string& bytes);

 private:
  std::size_t head_searched_ = 0;  // the head's end lies at or after this offset
  bool head_known_ = false;
  bool chunked_ = false;
  std::optional<std::size_t> content_length_;
  std::size_t next_chunk_ = 0;  // offset of the next chunk-size line
};

// --- per platform (loopback_socket_{posix,win32}.cpp) ---
// Connects to 127.0.0.1:port, writes `request`, reads to the end of the reply (or until
// `complete` says the bytes hold a whole reply), all before `deadline`.
std::string exchange_on_loopback(int port, const std::string& request, std::chrono::milliseconds connect_timeout,
                                 std::chrono::steady_clock::time_point deadline,
                                 const std::function<bool(const std::string& bytes)>& complete);

}  // namespace tav::bridge
