/*
 * Winsock versions of the local server's socket helpers, with the same signatures as the POSIX
 * set. The differences are these: the listen socket takes exclusive use of its address, and polls
 * go through WSAPoll with no retry loop. Reads and writes are capped at 1 MiB per call, and the
 * one-call non-blocking variants never move data. Error text comes from the system's message
 * table, prefixed with the numeric WinError code.
 */
#include <httplib.h>

#include <string>

#include "common/text.h"
#include "desk/server/listen_socket.h"

namespace tav {

void set_listen_socket_options(socket_t sock) {
  BOOL yes = TRUE;
  // SO_EXCLUSIVEADDRUSE stops any other socket from binding the same address and port while this
  // one holds it.
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

void widen_listen_backlog(socket_t sock) { ::listen(sock, SOMAXCONN); }

std::string last_socket_error_text() {
  // Read first, before any other Winsock call can replace the thread's last error.
  const DWORD code = static_cast<DWORD>(WSAGetLastError());
  if (code == 0) return "无法打开监听端口";
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  // wchar_t is 16 bits on Windows, so the UTF-16 units can be read as char16_t.
  if (length && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
  // System messages end with a line break, which is trimmed above; an address-in-use failure, for
  // example, becomes "[WinError 10048] " followed by the system text.
  return "[WinError " + std::to_string(code) + "] " + from_utf16(text);
}

void set_no_delay(socket_t sock) {
  BOOL yes = TRUE;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

void set_non_blocking(socket_t sock) {
  u_long on = 1;
  // A nonzero value for FIONBIO puts the socket in non-blocking mode.
  ioctlsocket(sock, FIONBIO, &on);
}

int wait_socket(socket_t sock, bool for_write, int timeout_ms) {
  WSAPOLLFD p{sock, static_cast<SHORT>(for_write ? POLLWRNORM : POLLRDNORM), 0};
  // POLLRDNORM and POLLWRNORM select ordinary data; the result of WSAPoll is returned as it is:
  // count ready, 0 on timeout, negative on failure.
  return WSAPoll(&p, 1, timeout_ms);
}

int wait_sockets(std::vector<SocketWait>& sockets, int timeout_ms) {
  std::vector<WSAPOLLFD> polls;
  polls.reserve(sockets.size());
  for (const auto& s : sockets) {
    polls.push_back(WSAPOLLFD{s.sock, static_cast<SHORT>((s.read ? POLLRDNORM : 0) | (s.write ? POLLWRNORM : 0)), 0});
  }
  // polls[i] stays parallel to sockets[i]; error, hang-up and invalid events below mark a socket
  // both readable and writable, as on POSIX.
  const int ready = WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), timeout_ms);
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const SHORT got = ready > 0 ? polls[i].revents : 0;
    const bool broken = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    sockets[i].readable = (got & POLLRDNORM) != 0 || broken;
    sockets[i].writable = (got & POLLWRNORM) != 0 || broken;
  }
  return ready;
}

long long receive_some(socket_t sock, char* data, std::size_t size) {
  // recv takes an int length, so requests are capped at 1048576 bytes; for a 3 MiB buffer one call
  // reads at most 1 MiB, and the caller must call again for the rest.
  const int chunk = size > 1048576 ? 1048576 : static_cast<int>(size);
  return ::recv(sock, data, chunk, 0);
}

long long send_some(socket_t sock, const char* data, std::size_t size) {
  // The same int cap as for receiving; the byte count sent is returned and may be less than size.
  const int chunk = size > 1048576 ? 1048576 : static_cast<int>(size);
  return ::send(sock, data, chunk, 0);
}

// Winsock has no per-call "do not wait": the caller waits with wait_socket first.
long long receive_now(socket_t, char*, std::size_t) { return kNotReady; }

long long send_now(socket_t, const char*, std::size_t) { return kNotReady; }

void stop_receiving(socket_t sock) { ::shutdown(sock, SD_RECEIVE); }

void stop_sending(socket_t sock) { ::shutdown(sock, SD_SEND); }

// closesocket is the Winsock counterpart of close and releases the handle.
void close_socket_now(socket_t sock) { ::closesocket(sock); }

void socket_address(socket_t sock, bool peer, std::string& ip, int& port) {
  ip.clear();
  port = 0;
  sockaddr_storage address{};
  // Winsock takes the address length as int, not socklen_t; otherwise the lookup and conversion
  // match the POSIX version, including the empty ip and port 0 on failure.
  int length = sizeof(address);
  const int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                       : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text))) ip = text;
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text))) ip = text;
    port = ntohs(v6->sin6_port);
  }
}

}  // namespace tav
