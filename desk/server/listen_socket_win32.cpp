#include <httplib.h>

#include <string>

#include "common/text.h"
#include "desk/server/listen_socket.h"

namespace tav {

void set_listen_socket_options(socket_t sock) {
  BOOL yes = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

void widen_listen_backlog(socket_t sock) { ::listen(sock, SOMAXCONN); }

std::string last_socket_error_text() {
  const DWORD code = static_cast<DWORD>(WSAGetLastError());
  if (code == 0) return "无法打开监听端口";
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (length && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
  return "[WinError " + std::to_string(code) + "] " + from_utf16(text);
}

}  // namespace tav
