#include "tests/support/raw_http.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

// Test helper only: the two socket APIs differ in headers and names.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_handle = SOCKET;
static void close_handle(socket_handle s) { closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_handle = int;
static void close_handle(socket_handle s) { ::close(s); }
#endif

namespace tav::testing {

RawConnection::RawConnection(int port) {
#ifdef _WIN32
  // The static initializer runs WSAStartup only on the first construction.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
#endif
  const socket_handle s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the socket is closed here, because the destructor does not run for a constructor
  // that throws.
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close_handle(s);
    throw std::runtime_error("connect failed");
  }
  // A long long holds either platform's handle; -1 means there is none to close.
  sock_ = static_cast<long long>(s);
}

RawConnection::~RawConnection() {
  if (sock_ >= 0) close_handle(static_cast<socket_handle>(sock_));
}

void RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  // send may take only part of the bytes, so it loops until all are out; 0 or an error throws.
  while (sent < bytes.size()) {
    const auto n =
        ::send(static_cast<socket_handle>(sock_), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

void RawConnection::finish_sending() {
#ifdef _WIN32
  ::shutdown(static_cast<socket_handle>(sock_), SD_SEND);
#else
  ::shutdown(static_cast<socket_handle>(sock_), SHUT_WR);
#endif
}

// An empty marker never matches, so reading goes on until the peer closes or stays idle for
// timeout_ms.
std::string RawConnection::read_all(int timeout_ms) { return read_until(std::string(), timeout_ms); }

std::string RawConnection::read_until(const std::string& marker, int timeout_ms) {
  std::string out;
  char buffer[65536];
  for (;;) {
#ifdef _WIN32
    WSAPOLLFD p{static_cast<socket_handle>(sock_), POLLIN, 0};
    const int ready = WSAPoll(&p, 1, timeout_ms);
#else
    pollfd p{static_cast<socket_handle>(sock_), POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
#endif
    // A poll timeout or error ends the read, and so does a closed peer or a failed recv, returning
    // what has arrived so far.
    if (ready <= 0) break;
    const auto n = ::recv(static_cast<socket_handle>(sock_), buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // The whole buffer is searched each time, so a marker split across two reads is still found.
    if (!marker.empty() && out.find(marker) != std::string::npos) break;
  }
  return out;
}

std::string host_line(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

std::string raw_exchange(int port, const std::string& request, int timeout_ms) {
  RawConnection connection(port);
  connection.send(request);
  return connection.read_all(timeout_ms);
}

int raw_status(const std::string& response) {
  const auto space = response.find(' ');
  // Any text not starting with "HTTP/" gives 0. atoi reads the digits after the first space:
  // "HTTP/1.0 200 OK" gives 200.
  if (response.rfind("HTTP/", 0) != 0 || space == std::string::npos) return 0;
  return std::atoi(response.c_str() + space + 1);
}

std::string raw_body(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string raw_header(const std::string& response, const std::string& name) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  // The head ends at the blank line, or is the whole response when there is none.
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  const std::string wanted = lower(name) + ":";
  // The search starts after the first line end, so the status line is never taken for a header.
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const auto end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The first line whose lowercased text starts with the name and a colon wins. Leading spaces
    // of its value are dropped: "Content-Length:  12" gives "12".
    if (lower(line).rfind(wanted, 0) == 0) {
      std::string value = line.substr(wanted.size());
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    // A last line with no line end leaves `end` at npos and ends the loop.
    start = end;
  }
  return {};
}

}  // namespace tav::testing
