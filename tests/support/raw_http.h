#pragma once
// A bare TCP client for talking to a loopback server byte by byte: malformed requests,
// bodies that never come, clients that stall.
#include <string>

namespace tav::testing {

class RawConnection {
 public:
  explicit RawConnection(int port);  // connects to 127.0.0.1:port; throws on failure
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(const std::string& bytes);
  // Closes the sending side only (a half-close): the answer can still be read.
  void finish_sending();
  // Everything until the peer closes (or `timeout_ms` passes without data).
  std::string read_all(int timeout_ms = 5000);
  // What arrives until it holds `marker` (or the peer closes, or `timeout_ms` passes idle).
  std::string read_until(const std::string& marker, int timeout_ms = 5000);

 private:
  long long sock_ = -1;
};

// "Host: 127.0.0.1:{port}" and its line end: the Host line of a request meant for the server.
std::string host_line(int port);

// One request as written, the whole answer as read.
std::string raw_exchange(int port, const std::string& request, int timeout_ms = 5000);

// Status code of a raw answer ("HTTP/1.1 404 Not Found" → 404), 0 when there is none.
int raw_status(const std::string& response);
// The body after the blank line.
std::string raw_body(const std::string& response);
// Value of a header (case-insensitive name), "" when absent.
std::string raw_header(const std::string& response, const std::string& name);

}  // namespace tav::testing
