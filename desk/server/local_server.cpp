#include "desk/server/local_server.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include "desk/server/http_connections.h"
#include "desk/server/listen_socket.h"
#include "desk/server/request_handler.h"

namespace tav {

struct LocalServer::Impl {
  // Members are built in declaration order, so handler exists before the server's busy callback,
  // which calls it through this, can run.
  Impl(ServerSettings settings, ControlQueue& control_events, VideoSink video_sink, AutomationFiles* files)
      : limits(settings.connections),
        handler(std::move(settings), control_events, std::move(video_sink), files),
        server(limits, [this](const BusyRequest& request) { return handler.busy_answer(request); }) {}
  ConnectionLimits limits;
  RequestHandler handler;
  ConnectionServer server;
  std::thread thread;
  // Set by the thread once serving ends, so start's wait also ends when listen_after_bind returns
  // without ever running.
  std::atomic<bool> finished{false};
  int port = 0;
};

LocalServer::LocalServer(ServerSettings settings, ControlQueue& control_events, VideoSink video_sink,
                         AutomationFiles* files)
    : impl_(std::make_unique<Impl>(std::move(settings), control_events, std::move(video_sink), files)) {
  impl_->handler.install(impl_->server);
  impl_->server.set_diagnostics(impl_->handler.diag());
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::start(int port) {
  // A second start while the thread exists does nothing.
  if (impl_->thread.joinable()) return;
  // Cleared so that a failed bind which sets no error yields the fixed message instead of a stale
  // code.
  errno = 0;
  const int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                              : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) throw ServerStartError(last_socket_error_text());
  widen_listen_backlog(impl_->server.listen_socket());
  impl_->port = bound;
  // Captures the raw Impl pointer; it stays valid because stop, also called by the destructor,
  // joins the thread before impl_ is destroyed.
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->finished = true;
  });
  // stop() only works on a running server, so do not return before it runs.
  while (!impl_->server.is_running() && !impl_->finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int LocalServer::port() const { return impl_->port; }

void LocalServer::stop() {
  if (!impl_->thread.joinable()) return;
  // Done before shut_down so threads blocked in dispatch wake at once; otherwise join would wait
  // up to the control timeout.
  impl_->handler.close();
  impl_->server.shut_down();
  impl_->thread.join();
}

}  // namespace tav
