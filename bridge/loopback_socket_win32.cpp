// winsock2.h before windows.h: the latter would otherwise pull in the old winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "bridge/loopback_http.h"

namespace tav::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// Turns a Winsock or system error code into UTF-8 text. If FormatMessageW finds no message, the
// result is "Windows error" followed by the code.
std::string error_text(int code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = "Windows error " + std::to_string(code);
  if (length > 0 && text != nullptr) {
    // The first call only measures the UTF-8 length; the second writes into a string of that size.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), bytes, nullptr, nullptr);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) utf8.pop_back();
    out = utf8;
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate `text`, which LocalFree releases.
  if (text != nullptr) LocalFree(text);
  return out;
}

// WSAStartup must run before any socket call; call_once runs it once per process even when several
// threads connect at the same time.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Closes with closesocket, since Winsock handles are not closed with close.
class Socket {
 public:
  Socket() : sock_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    if (sock_ == INVALID_SOCKET) throw LoopbackError("无法创建套接字：" + error_text(WSAGetLastError()));
  }
  ~Socket() { ::closesocket(sock_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return sock_; }

 private:
  SOCKET sock_;
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool wait_for(SOCKET sock, short events, Clock::time_point deadline) {
  WSAPOLLFD p{sock, events, 0};
  // A timeout (0) or SOCKET_ERROR gives false, so a failed poll reads as a time-out.
  return WSAPoll(&p, 1, remaining_ms(deadline)) > 0;
}

}  // namespace

std::string exchange_on_loopback(int port, const std::string& request, std::chrono::milliseconds connect_timeout,
                                 std::chrono::steady_clock::time_point deadline,
                                 const std::function<bool(const std::string& bytes)>& complete) {
  start_winsock();
  Socket sock;
  u_long non_blocking = 1;
  // Non-blocking mode makes connect return WSAEWOULDBLOCK at once, so the connect wait below can
  // be bounded.
  ioctlsocket(sock.get(), FIONBIO, &non_blocking);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) throw LoopbackError("无法连接 " + where + "：" + error_text(code));
    const auto connect_deadline = std::min(deadline, Clock::now() + connect_timeout);
    // Its own pollfd is used here so that revents can be inspected after the wait.
    WSAPOLLFD p{sock.get(), POLLOUT, 0};
    if (WSAPoll(&p, 1, remaining_ms(connect_deadline)) <= 0) throw LoopbackError("连接 " + where + " 超时");
    int error = 0;
    int length = sizeof error;
    getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    // A refused connect can be reported in revents as POLLERR or POLLHUP while SO_ERROR is still
    // 0; WSAECONNREFUSED is then named.
    if (error != 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
      throw LoopbackError("无法连接 " + where + "：" + error_text(error != 0 ? error : WSAECONNREFUSED));
    }
  }

  for (std::size_t sent = 0; sent < request.size();) {
    if (!wait_for(sock.get(), POLLOUT, deadline)) throw LoopbackError("发送请求到 " + where + " 超时");
    const int n = ::send(sock.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      // Both codes mean "try again": the loop waits for writability again before resending.
      if (code == WSAEWOULDBLOCK || code == WSAEINTR) continue;
      throw LoopbackError("发送请求到 " + where + " 失败：" + error_text(code));
    }
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buffer[16384];
  for (;;) {
    if (!wait_for(sock.get(), POLLIN, deadline)) throw LoopbackError("等待 " + where + " 的回复超时");
    const int n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK || code == WSAEINTR) continue;
      throw LoopbackError("读取 " + where + " 的回复失败：" + error_text(code));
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
