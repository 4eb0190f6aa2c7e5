#pragma once
// The bridge's HTTP client: one request to the desk on 127.0.0.1, "Connection: close", no
// proxies, no redirects. Small on purpose: a general client library costs more to load than
// the bridge spends on everything else.
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The reply as read off the socket: interim 1xx answers skipped, then the status line, headers
// and the body by Content-Length, chunked or to the end. Throws LoopbackError for anything it
// cannot read whole: a broken status line or header, another transfer or content coding, a chunk
// not followed by its line end, a reply cut short.
LoopbackResponse parse_loopback_reply(const std::string& bytes);

// Reads one reply as its bytes arrive and tells when they hold all of it. It remembers how far
// it got, so each call looks only at what is new: a reply that comes in many small chunks costs
// time in proportion to its length, not to its length squared. parse_loopback_reply is this
// reader run over all the bytes at once, so the two never disagree.
class ReplyWatcher {
 public:
  // `bytes` is everything received so far (it only grows between calls). Throws LoopbackError
  // as soon as the bytes cannot be a reply it reads; true once they hold a whole one.
  bool complete(const std::string& bytes);
  // The reply once the connection has ended with `bytes`: a whole one, or one that runs to the
  // end of the connection. Throws LoopbackError otherwise.
  LoopbackResponse finish(const std::string& bytes);

 private:
  enum class Stage { head, length, chunk_size, chunk_data, chunk_end, trailer, to_end, done };

  void read_head(std::string_view head);

  Stage stage_ = Stage::head;
  std::size_t at_ = 0;        // the bytes before this offset are read
  std::size_t searched_ = 0;  // how far the search for the next line or head has got
  std::size_t left_ = 0;      // bytes still to come: of the body (length) or of the chunk
  long status_ = 0;
  std::string reason_;
  std::string body_;  // a chunked body as decoded so far
};

// --- per platform (loopback_socket_{posix,win32}.cpp) ---
// Connects to 127.0.0.1:port, writes `request`, reads to the end of the reply (or until
// `complete` says the bytes hold a whole reply), all before `deadline`.
std::string exchange_on_loopback(int port, const std::string& request, std::chrono::milliseconds connect_timeout,
                                 std::chrono::steady_clock::time_point deadline,
                                 const std::function<bool(const std::string& bytes)>& complete);

}  // namespace tav::bridge
