#pragma once
// Imitates the desk's local HTTP API on loopback: /health and the /api/ routes with their
// Bearer token check and envelopes. Every API route answers {"ok":true,"result":{"method",
// "path","payload"}} (the payload is the parsed body, or the query for GET) unless a reply was set.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/version.h"
#include "tests/support/loopback_server.h"

namespace tav::testing {

class FakeDesk {
 public:
  explicit FakeDesk(std::string token = std::string(64, 'a'));

  int port() const { return server_.port(); }
  std::string port_text() const { return std::to_string(port()); }
  const std::string& token() const { return token_; }

  // /health answers with this status and body (default 200 {"ok":true,"version":"V<version>"}).
  void set_health(int status, std::string body);
  // While `marker` does not exist, /health answers 503: a desk that is still starting.
  void health_waits_for(std::filesystem::path marker);
  // A fixed reply for one API path.
  void set_reply(const std::string& path, int status, std::string body);
  // The reply of one API path promises a body and breaks the connection before sending it.
  void cut_connection(const std::string& path);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void stop() { server_.stop(); }

 private:
  struct Reply {
    int status = 200;
    std::string body;
    bool cut = false;
  };
  void answer_api(const httplib::Request& req, httplib::Response& res);

  LoopbackServer server_;
  std::string token_;
  mutable std::mutex mutex_;
  int health_status_ = 200;
  std::string health_body_ = R"({"ok":true,"version":"V)" TAVRINE_VERSION R"("})";
  std::optional<std::filesystem::path> marker_;
  std::map<std::string, Reply> replies_;
};

// A port on 127.0.0.1 on which nothing listens (served once and released).
int unused_port();

}  // namespace tav::testing
