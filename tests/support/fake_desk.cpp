/*
 * Serves an imitation desk API on a LoopbackServer. The constructor registers /health, the fixed
 * GET and POST API routes and a 404 body, then starts serving. The setters change the health
 * answer and per-path replies under mutex_, and the handlers take the same lock because the server
 * calls them on its own threads. answer_api() parses the payload, checks the token, then sends a
 * set reply, a cut connection or an echo of the request. The server records requests, which
 * requests() and requests_to() read back.
 */
#include "tests/support/fake_desk.h"

#include "common/json_store.h"

namespace tav::testing {

namespace {

const char* const JSON_TYPE = "application/json; charset=utf-8";

const char* const GET_ROUTES[] = {"/api/status", "/api/accounts", "/api/videos"};
const char* const POST_ROUTES[] = {"/api/accounts/create", "/api/accounts/launch",  "/api/accounts/quota",
                                   "/api/tasks/submit",    "/api/tasks/stop",       "/api/videos/save",
                                   "/api/ui/open",         "/api/projects/inspect", "/api/projects/list",
                                   "/api/projects/create", "/api/projects/update",  "/api/projects/delete",
                                   "/api/projects/start",  "/api/projects/jobs",    "/api/projects/stop"};

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, JSON_TYPE);
}

}  // namespace

FakeDesk::FakeDesk(std::string token) : token_(std::move(token)) {
  auto& http = server_.http();
  http.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The marker is checked on every request. The error_code keeps exists() from throwing, and an
    // error counts as the marker being absent.
    if (marker_ && !std::filesystem::exists(*marker_, ec)) {
      send_json(res, 503, R"({"ok":false,"error":"starting"})");
      return;
    }
    send_json(res, health_status_, health_body_);
  });
  for (const char* path : GET_ROUTES) {
    http.Get(path, [this](const httplib::Request& req, httplib::Response& res) { answer_api(req, res); });
  }
  for (const char* path : POST_ROUTES) {
    http.Post(path, [this](const httplib::Request& req, httplib::Response& res) { answer_api(req, res); });
  }
  // Only for paths without a route: a 404 that a test set up keeps its own body.
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A route that answered 404 with its own body is left as it is.
    if (res.status == 404 && res.body.empty()) send_json(res, 404, R"({"ok":false,"error":"not found"})");
  });
  server_.start();
}

void FakeDesk::set_health(int status, std::string body) {
  std::lock_guard lock(mutex_);
  health_status_ = status;
  health_body_ = std::move(body);
}

void FakeDesk::health_waits_for(std::filesystem::path marker) {
  std::lock_guard lock(mutex_);
  marker_ = std::move(marker);
}

void FakeDesk::set_reply(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier reply or cut set for the same path.
  replies_[path] = Reply{status, std::move(body), false};
}

void FakeDesk::cut_connection(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Status and body are ignored when cut is set.
  replies_[path] = Reply{200, "", true};
}

std::vector<RecordedRequest> FakeDesk::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> found;
  for (auto& r : server_.requests()) {
    // requests() returns its own vector, so moving entries out of it leaves the server's record
    // untouched.
    if (r.path == path) found.push_back(std::move(r));
  }
  return found;
}

void FakeDesk::answer_api(const httplib::Request& req, httplib::Response& res) {
  Json payload = Json::object();
  // Query values become JSON strings, and when a name repeats, the later value overwrites the
  // earlier one.
  if (req.method == "GET") {
    for (const auto& [name, value] : req.params) payload[name] = value;
  } else if (!req.body.empty()) {
    // Parsed without exceptions. A malformed body is checked before the token, so it gets 400 even
    // without a valid token.
    payload = Json::parse(req.body, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
      send_json(res, 400, R"({"ok":false,"error":"请求内容必须是 JSON 对象"})");
      return;
    }
  }
  // The header must match exactly, including the "Bearer " prefix.
  if (req.get_header_value("Authorization") != "Bearer " + token_) {
    send_json(res, 401, R"({"ok":false,"error":"Codex 控制密钥无效"})");
    return;
  }
  // Locked only here, because parsing and the token check touch no shared state.
  std::lock_guard lock(mutex_);
  const auto it = replies_.find(req.path);
  if (it == replies_.end()) {
    const Json envelope = {{"ok", true},
                           {"result", {{"method", req.method}, {"path", req.path}, {"payload", payload}}}};
    send_json(res, 200, compact_json(envelope));
  } else if (it->second.cut) {
    // Promises 4096 bytes and sends none: the client sees the connection end mid-reply.
    res.set_content_provider(4096, JSON_TYPE, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else {
    send_json(res, it->second.status, it->second.body);
  }
}

// The port the probe server was given, returned after the probe stops listening.
int unused_port() {
  LoopbackServer probe;
  probe.start();
  const int port = probe.port();
  probe.stop();
  return port;
}

}  // namespace tav::testing
