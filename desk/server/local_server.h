#pragma once
// The local HTTP server on 127.0.0.1: the socket and its serving thread. The routes and their
// credentials are in routes.h, the handling of each request in request_handler.h; control
// actions reach the UI thread through the queues.
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/diagnostics.h"
#include "desk/server/connection_limits.h"
#include "desk/server/control_queue.h"

namespace tav {

class AutomationFiles;

struct ServerSettings {
  std::string control_token;
  std::string automation_key;
  std::chrono::milliseconds control_timeout{60000};  // CONTROL_REQUEST_TIMEOUT
  ConnectionLimits connections;
  // Called on the request thread each time a control request has been queued, so the UI thread
  // can take it at once rather than at its next timer turn.
  std::function<void()> control_queued;
  // Where failures of the program's own (not refusals of a request) are noted; null keeps nothing.
  Diagnostics* diagnostics = nullptr;
};

// Binding failed; what() is the system's error text.
struct ServerStartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LocalServer {
 public:
  // `files` may be null: the asset and clipboard routes then fail with a plain error.
  LocalServer(ServerSettings settings, ControlQueue& control_events, VideoSink video_sink, AutomationFiles* files);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds 127.0.0.1:`port` (0 picks a free port) and serves on a background thread.
  void start(int port);
  // The bound port; 0 before start.
  int port() const;
  // Answers waiting control requests, closes the socket and waits for the serving threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav
