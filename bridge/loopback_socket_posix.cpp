#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "bridge/loopback_http.h"

namespace tav::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor; copying is deleted so it is closed once.
class Socket {
 public:
  // SOCK_CLOEXEC keeps the descriptor out of child processes.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw LoopbackError("无法创建套接字：" + std::generic_category().message(errno));
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline gives 0, so poll returns at once.
  return left <= 0 ? 0 : static_cast<int>(left);
}

// True when the socket is ready before the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    // An interrupted poll is retried with the time left recomputed.
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (0) or an error gives false.
    return ready > 0;
  }
}

}  // namespace

std::string exchange_on_loopback(int port, const std::string& request, std::chrono::milliseconds connect_timeout,
                                 std::chrono::steady_clock::time_point deadline,
                                 const std::function<bool(const std::string& bytes)>& complete) {
  Socket sock;
  ::fcntl(sock.fd(), F_SETFL, ::fcntl(sock.fd(), F_GETFL, 0) | O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) throw LoopbackError("无法连接 " + where + "：" + std::generic_category().message(errno));
    // The connect wait ends at the earlier of the overall deadline and connect_timeout.
    const auto connect_deadline = std::min(deadline, Clock::now() + connect_timeout);
    if (!wait_for(sock.fd(), POLLOUT, connect_deadline)) throw LoopbackError("连接 " + where + " 超时");
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    // A refused or failed connect shows up only in SO_ERROR.
    if (error != 0) throw LoopbackError("无法连接 " + where + "：" + std::generic_category().message(error));
  }

  for (std::size_t sent = 0; sent < request.size();) {
    if (!wait_for(sock.fd(), POLLOUT, deadline)) throw LoopbackError("发送请求到 " + where + " 超时");
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t n = ::send(sock.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw LoopbackError("发送请求到 " + where + " 失败：" + std::generic_category().message(errno));
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buffer[16384];
  for (;;) {
    if (!wait_for(sock.fd(), POLLIN, deadline)) throw LoopbackError("等待 " + where + " 的回复超时");
    const ssize_t n = ::recv(sock.fd(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw LoopbackError("读取 " + where + " 的回复失败：" + std::generic_category().message(errno));
    }
    // The peer closed: the bytes so far are returned, and finish decides whether they make a
    // reply.
    if (n == 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(n));
    // Checked before `complete`, so an oversized reply is refused even when it would be whole.
    if (reply.size() > MAX_LOOPBACK_REPLY) throw LoopbackError("Tavrine工作台的回复过大");
    if (complete(reply)) return reply;
  }
}

}  // namespace tav::bridge
