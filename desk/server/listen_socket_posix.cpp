#include <httplib.h>

#include <cerrno>
#include <system_error>

#include "desk/server/listen_socket.h"

namespace tav {

void set_listen_socket_options(socket_t sock) {
  // SO_REUSEPORT (the library's default) would let a second instance bind the same port.
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void widen_listen_backlog(socket_t sock) { ::listen(sock, SOMAXCONN); }

std::string last_socket_error_text() {
  const int code = errno;
  if (code == 0) return "无法打开监听端口";
  return std::generic_category().message(code);
}

}  // namespace tav
