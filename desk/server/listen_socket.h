#pragma once
// Platform parts of the server's sockets: the listening socket and the few calls a connection
// needs. Include after httplib.h (it defines socket_t).
#include <cstddef>
#include <string>
#include <vector>

namespace tav {

// Reuse the address after a restart, but never share a port another program has bound.
void set_listen_socket_options(socket_t sock);
// Listens with the system's largest backlog: the library's 5 is too few for bursts of connections.
void widen_listen_backlog(socket_t sock);
// The system's text for the last socket failure of this thread.
std::string last_socket_error_text();

// Small replies go out at once instead of waiting for the peer's acknowledgement.
void set_no_delay(socket_t sock);
// Calls on the socket never block; waiting is done with wait_socket.
void set_non_blocking(socket_t sock);
// Waits until the socket can be read (or written) or `timeout_ms` passes: > 0 ready, 0 timed
// out, < 0 failed. A closed or half-closed peer counts as readable.
int wait_socket(socket_t sock, bool for_write, int timeout_ms);
// At most `size` bytes; 0 at the end of the peer's data, < 0 on failure (no SIGPIPE).
long long receive_some(socket_t sock, char* data, std::size_t size);
long long send_some(socket_t sock, const char* data, std::size_t size);
// As those, but kNotReady at once when there is nothing to read or no room to write: a call
// that usually succeeds saves the wait before it. Where the system has no such call, always
// kNotReady, and the caller waits first.
constexpr long long kNotReady = -2;
long long receive_now(socket_t sock, char* data, std::size_t size);
long long send_now(socket_t sock, const char* data, std::size_t size);
// Ends the reading side only: a pending or later read returns the end of data at once, while
// an answer can still be written.
void stop_receiving(socket_t sock);
// No more writing: the peer reads the end of data after what was sent.
void stop_sending(socket_t sock);
void close_socket_now(socket_t sock);
struct SocketWait {
  socket_t sock;
  bool read = false;
  bool write = false;
  bool readable = false;  // set by wait_sockets; a closed peer or a failure counts as both
  bool writable = false;
};
// wait_socket for many: returns as wait_socket and marks the sockets that are ready.
int wait_sockets(std::vector<SocketWait>& sockets, int timeout_ms);

// "address", port of either end; "" and 0 when unknown.
void socket_address(socket_t sock, bool peer, std::string& ip, int& port);

}  // namespace tav
