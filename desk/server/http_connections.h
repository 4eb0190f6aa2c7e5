#pragma once
// The connections of the local server, below the library's request parsing. A request must
// arrive whole within a deadline, whatever pace its bytes come at; at most a fixed number of
// connections are served on threads of their own, and the ones beyond that get a short answer
// from one shared thread (so /health keeps answering when slow clients hold every thread);
// an answer still reaches a client that closed its sending side after the request.
// It overrides internals of cpp-httplib 0.11: http_connections.cpp says what an upgrade must redo.
// Include after nothing: it brings httplib.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "desk/server/connection_limits.h"

namespace tav {

// How reading the request of this thread's connection went.
struct RequestReading {
  bool timed_out = false;  // the deadline passed before the request was whole
  bool too_large = false;  // the head or the body on the wire went past its limit
};

// The reading state of the request that the calling thread serves now; null on other threads.
const RequestReading* current_request_reading();

// What a connection beyond the limit asked, read from its head.
struct BusyRequest {
  std::string method;
  std::string target;
  std::vector<std::string> hosts;  // every Host header
  int local_port = 0;              // the port it came in on
};

// The whole answer (status line, headers, body) for a connection beyond the limit.
using BusyAnswer = std::function<std::string(const BusyRequest& request)>;

class ConnectionServer : public httplib::Server {
 public:
  ConnectionServer(ConnectionLimits limits, BusyAnswer busy_answer);
  ~ConnectionServer() override;

  socket_t listen_socket() const { return svr_sock_; }
  // Before the server runs: where a connection that could not be served is noted.
  void set_diagnostics(Diagnostics& diagnostics);
  // Ends every connection's reading (their answers still go out), refuses new connections and
  // stops the serving loop (its thread ends soon after).
  void shut_down();

  struct Shared;

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::shared_ptr<Shared> shared_;
};

}  // namespace tav
