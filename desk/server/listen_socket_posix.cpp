/*
 * Thin POSIX socket helpers behind the local server's connection handling. They set socket
 * options, wait on one or many sockets with poll, and move bytes with send and recv, either
 * blocking or for one call only. The helpers also half-close or close a socket and read its
 * addresses. Every helper that loops retries only when a call was cut short by a signal (EINTR);
 * any other result goes back to the caller unchanged. last_socket_error_text reads errno, so it
 * must run straight after the call that failed, before anything else can overwrite it.
 */
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "desk/server/listen_socket.h"

namespace tav {

void set_listen_socket_options(socket_t sock) {
  // SO_REUSEPORT (the library's default) would let a second instance bind the same port.
  int yes = 1;
  // SO_REUSEADDR lets the port be bound again while connections from an earlier run still sit in
  // TIME_WAIT; the call's result is not checked, so a failure leaves the socket's defaults.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// Calling listen again on a bound, listening socket sets its queue of pending connections to
// SOMAXCONN.
void widen_listen_backlog(socket_t sock) { ::listen(sock, SOMAXCONN); }

std::string last_socket_error_text() {
  const int code = errno;
  // An errno of 0 means no system cause was recorded, so a fixed message is returned instead of
  // the text for code 0.
  if (code == 0) return "无法打开监听端口";
  return std::generic_category().message(code);
}

void set_no_delay(socket_t sock) {
  int yes = 1;
  // TCP_NODELAY turns off Nagle's algorithm, so small replies go out at once instead of waiting to
  // be merged with later data.
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

void set_non_blocking(socket_t sock) {
  // The current flags are read first so O_NONBLOCK is added to them rather than replacing them; if
  // F_GETFL fails (-1), the socket is left unchanged.
  const int flags = fcntl(sock, F_GETFL, 0);
  if (flags >= 0) fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}

int wait_socket(socket_t sock, bool for_write, int timeout_ms) {
  pollfd p{sock, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    // Returns poll's own result: 1 when ready, 0 on timeout, -1 on error; a negative timeout_ms
    // waits without limit, and each EINTR restarts the full timeout.
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready;
  }
}

int wait_sockets(std::vector<SocketWait>& sockets, int timeout_ms) {
  std::vector<pollfd> polls;
  polls.reserve(sockets.size());
  for (const auto& s : sockets) {
    // polls[i] stays parallel to sockets[i], so revents can be copied back by index; an entry
    // asking for neither direction still receives error and hang-up events.
    polls.push_back(pollfd{s.sock, static_cast<short>((s.read ? POLLIN : 0) | (s.write ? POLLOUT : 0)), 0});
  }
  int ready = 0;
  for (;;) {
    ready = ::poll(polls.data(), static_cast<nfds_t>(polls.size()), timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    // On timeout (0) or failure (-1) revents is ignored, so every socket reports neither readable
    // nor writable.
    const short got = ready > 0 ? polls[i].revents : 0;
    const bool broken = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    // Error, hang-up and invalid-descriptor events mark the socket both readable and writable, so
    // the caller's next recv or send meets the condition and sees its result.
    sockets[i].readable = (got & POLLIN) != 0 || broken;
    sockets[i].writable = (got & POLLOUT) != 0 || broken;
  }
  return ready;
}

long long receive_some(socket_t sock, char* data, std::size_t size) {
  for (;;) {
    // Returns the byte count, 0 when the peer has closed in order, or -1 with errno set.
    const ssize_t n = ::recv(sock, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long long send_some(socket_t sock, const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the process by default.
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long long receive_now(socket_t sock, char* data, std::size_t size) {
  for (;;) {
    // MSG_DONTWAIT keeps just this call from blocking, whatever the socket's mode is.
    const ssize_t n = ::recv(sock, data, size, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // No data yet is reported as kNotReady, kept apart from 0 (peer closed) and -1 (failure).
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNotReady;
    return n;
  }
}

long long send_now(socket_t sock, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer is reported as kNotReady rather than -1, so the caller can wait for
    // writability and try again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNotReady;
    return n;
  }
}

// Only the reading direction is shut; sending still works.
void stop_receiving(socket_t sock) { ::shutdown(sock, SHUT_RD); }

// Shutting the writing direction sends FIN: the peer sees end of stream while this side can still
// read.
void stop_sending(socket_t sock) { ::shutdown(sock, SHUT_WR); }

void close_socket_now(socket_t sock) { ::close(sock); }

void socket_address(socket_t sock, bool peer, std::string& ip, int& port) {
  // Cleared first, so a failed lookup or an address family other than IPv4 or IPv6 leaves an empty
  // ip and port 0.
  ip.clear();
  port = 0;
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  const int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                       : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  if (got != 0) return;
  // INET6_ADDRSTRLEN holds the longest IPv6 text and therefore any IPv4 text too.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text))) ip = text;
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text))) ip = text;
    port = ntohs(v6->sin6_port);
  }
}

}  // namespace tav
