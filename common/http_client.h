#pragma once
// Blocking HTTP client on libcurl. Call from background threads only.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/form_encoding.h"

namespace tav {

struct HttpOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  long connect_timeout_ms = 10000;
  long timeout_ms = 30000;  // whole transfer; 0 = none
  // Abort when fewer than low_speed_bytes arrive per low_speed_ms (0 = off): a stall time-out,
  // counted in whole seconds (rounded up).
  long low_speed_bytes = 0;
  long low_speed_ms = 0;
  bool follow_redirects = true;
  long max_redirects = 10;
  bool no_proxy = false;
  // Receive buffer in bytes (0 = libcurl's default); the body arrives in pieces of at most this.
  long buffer_size = 0;
  // Polled during the transfer, also while nothing arrives; true aborts it with TransferError.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // reason phrase of the last status line ("" when the server sent none)
  std::string body;
  std::string content_type;
  std::string effective_url;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, last response
  std::string header(std::string_view lower_name) const;
};

// Transport failure (no answer, time-out, refused scheme, aborted by the callback). what() is the
// reason in Chinese with the host named; `detail` keeps libcurl's own text for the diagnostics.
struct TransferError : std::runtime_error {
  explicit TransferError(const std::string& message, std::string detail = {})
      : std::runtime_error(message), detail(std::move(detail)) {}
  std::string detail;
};

// Only http and https, redirects included: any other scheme fails the request.
HttpResponse http_get(const std::string& url, const HttpOptions& options = {});
HttpResponse http_post(const std::string& url, const std::string& body, const HttpOptions& options = {});

// Streams the body to `target`. `on_chunk(received, expected_total_or_minus_1)` returns false
// to abort; the total is unknown (-1) for a compressed body, whose length on the wire is not
// the length written. The body member of the response stays empty. The file is left as written; callers
// own temp-file naming and clean-up.
using ChunkCallback = std::function<bool(std::uint64_t received, std::int64_t total)>;
HttpResponse http_download(const std::string& url, const std::filesystem::path& target, const HttpOptions& options = {},
                           const ChunkCallback& on_chunk = {});

// Streams the body of a GET (`post_body` null) or POST to `sink(status, bytes)` as it arrives;
// the sink returns false to abort (the call then fails with TransferError). Error statuses are
// streamed too, so the caller decides what to keep. The body member of the response stays empty.
using BodySink = std::function<bool(long status, std::string_view bytes)>;
HttpResponse http_stream(const std::string& url, const std::string* post_body, const HttpOptions& options,
                         const BodySink& sink);

}  // namespace tav
