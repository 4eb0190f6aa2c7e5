#pragma once
// A real HTTP server on 127.0.0.1 (a free port) for client tests. Routes are set on http() (or
// with get/post) before start(); every request is recorded before its answer is sent.
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tav::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;

  std::string query() const;  // raw text after "?", "" when none
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const;  // "" when absent
};

class LoopbackServer {
 public:
  using Handler = httplib::Server::Handler;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& http() { return server_; }
  void get(const std::string& pattern, Handler handler) { server_.Get(pattern, std::move(handler)); }
  void post(const std::string& pattern, Handler handler) { server_.Post(pattern, std::move(handler)); }

  // Binds and serves on its own thread; the port accepts connections when this returns.
  void start();
  // Stops serving and joins the thread; later connections are refused. Safe to call twice.
  void stop();

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tav::testing
