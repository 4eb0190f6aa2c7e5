#pragma once
// Platform parts of the listening socket. Include after httplib.h (it defines socket_t).
#include <string>

namespace tav {

// Reuse the address after a restart, but never share a port another program has bound.
void set_listen_socket_options(socket_t sock);
// Listens with the system's largest backlog: the library's 5 is too few for bursts of connections.
void widen_listen_backlog(socket_t sock);
// The system's text for the last socket failure of this thread.
std::string last_socket_error_text();

}  // namespace tav
