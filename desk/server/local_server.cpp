#include "desk/server/local_server.h"

#include <httplib.h>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/config.h"
#include "desk/core/user_error.h"
#include "desk/server/automation_files.h"
#include "desk/server/http_wire.h"
#include "desk/server/listen_socket.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Every connection gets its own thread, so a request waiting for the UI thread never holds up
// another. shutdown() waits for them: their handlers reach into objects the server does not own.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    auto state = state_;
    auto work = std::make_shared<std::function<void()>>(std::move(fn));
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      ++state->active;
    }
    try {
      std::thread([state, work] {
        (*work)();
        state->finish();
      }).detach();
    } catch (const std::system_error&) {
      (*work)();  // no thread to be had: serve it here rather than leak the socket
      state->finish();
    }
  }

  void shutdown() override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->active == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
    void finish() {
      std::lock_guard<std::mutex> lock(mutex);
      if (--active == 0) idle.notify_all();
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class LoopbackServer : public httplib::Server {
 public:
  socket_t listen_socket() const { return svr_sock_; }
};

enum class Route { health, setup, poll, asset, clipboard_prompt, clipboard_asset, bridge, video, status };

struct RouteEntry {
  const char* path;
  Route route;
  const char* action;
};

constexpr RouteEntry kGetRoutes[] = {
    {"/health", Route::health, ""},
    {"/setup", Route::setup, ""},
    {"/automation/poll", Route::poll, "automation_poll"},
    {"/automation/asset", Route::asset, ""},
    {"/automation/clipboard/prompt", Route::clipboard_prompt, ""},
    {"/automation/clipboard/asset", Route::clipboard_asset, ""},
    {"/api/status", Route::bridge, "get_status"},
    {"/api/accounts", Route::bridge, "list_accounts"},
    {"/api/videos", Route::bridge, "list_videos"},
};

constexpr RouteEntry kPostRoutes[] = {
    {"/video", Route::video, ""},
    {"/automation/status", Route::status, "automation_status"},
    {"/api/accounts/create", Route::bridge, "create_account"},
    {"/api/accounts/launch", Route::bridge, "launch_account"},
    {"/api/accounts/quota", Route::bridge, "set_account_quota"},
    {"/api/tasks/submit", Route::bridge, "submit_tasks"},
    {"/api/tasks/stop", Route::bridge, "stop_tasks"},
    {"/api/videos/save", Route::bridge, "save_videos"},
    {"/api/ui/open", Route::bridge, "open_ui"},
    {"/api/projects/inspect", Route::bridge, "inspect_project"},
    {"/api/projects/list", Route::bridge, "list_projects"},
    {"/api/projects/create", Route::bridge, "create_project_record"},
    {"/api/projects/update", Route::bridge, "update_project_record"},
    {"/api/projects/delete", Route::bridge, "delete_project_record"},
    {"/api/projects/start", Route::bridge, "start_project"},
    {"/api/projects/jobs", Route::bridge, "list_project_jobs"},
    {"/api/projects/stop", Route::bridge, "stop_project"},
};

template <std::size_t N>
const RouteEntry* find_route(const RouteEntry (&table)[N], const std::string& path) {
  for (const auto& entry : table) {
    if (path == entry.path) return &entry;
  }
  return nullptr;
}

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// send_json: UTF-8 as it is, with the CORS header.
void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_content(compact_json(body), JSON_CONTENT_TYPE);
}

void send_file(httplib::Response& res, const fs::path& path) {
  const auto size = fs::file_size(path);  // throws with the system's text when unreadable
  auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*stream) throw fs::filesystem_error("cannot open file", path, std::make_error_code(std::errc::io_error));
  res.status = 200;
  res.set_header("Content-Disposition", content_disposition(path_text(path.filename())));
  res.set_header("Access-Control-Allow-Origin", "*");
  const std::string type = guess_content_type(path);
  if (size == 0) {
    res.set_content(std::string(), type);
    return;
  }
  auto buffer = std::make_shared<std::vector<char>>(FILE_CHUNK_BYTES);
  auto position = std::make_shared<std::size_t>(0);
  res.set_content_provider(
      static_cast<std::size_t>(size), type,
      [stream, buffer, position](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset != *position) {
          stream->clear();
          stream->seekg(static_cast<std::streamoff>(offset));
          *position = offset;
        }
        const std::size_t want = std::min(length, buffer->size());
        stream->read(buffer->data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(stream->gcount());
        if (got == 0) return false;  // the file shrank under us: abort the reply
        *position += got;
        return sink.write(buffer->data(), got);
      });
}

std::string query_text(const Json& query, const char* key) { return text_or_empty(member(query, key)); }

long long query_index(const Json& query) {
  const Json& value = member(query, "index");
  if (value.is_null()) return -1;
  const auto parsed = parse_int_text(trim(text_or_empty(value)));
  if (!parsed) throw UserError("index 必须是整数：" + text_or_empty(value));
  return *parsed;
}

// The request handler: one instance serves every connection thread.
class VideoReportHandler {
 public:
  VideoReportHandler(ServerSettings settings, ControlQueue& control_events, VideoQueue& video_events,
                     AutomationFiles* files)
      : settings_(std::move(settings)), control_events_(control_events), video_events_(video_events), files_(files) {}

  void install(LoopbackServer& server) {
    server.new_task_queue = [] { return new ThreadPerConnection; };
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(static_cast<time_t>(settings_.read_timeout.count()));
    server.set_read_timeout(settings_.read_timeout);
    server.set_write_timeout(settings_.write_timeout);
    server.set_tcp_nodelay(true);
    server.set_socket_options([](socket_t sock) { set_listen_socket_options(sock); });
    server.set_default_headers({{"Server", SERVER_PRODUCT}});
    server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      return early_reply(req, res) ? res.status : 100;
    });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (early_reply(req, res)) return httplib::Server::HandlerResponse::Handled;
      if (req.method != "GET") return httplib::Server::HandlerResponse::Unhandled;
      handle_get(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    // Only POSTs to known paths with a sound Content-Length get here; the body is read here.
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { handle_post(req, res, reader); });
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.status == 204) res.headers.erase("Content-Length");
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
      std::string message = "unknown error";
      try {
        if (error) std::rethrow_exception(error);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
      }
      send_json(res, 500, plain_error("主程序处理失败：" + message));
    });
  }

  // Answers every waiting request and refuses new ones.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    for (const auto& slot : waiting_) {
      slot->put(Json{{"ok", false}, {"status", 503}, {"error", "主程序正在退出"}});
    }
  }

 private:
  // Answers that need neither route handling nor the body: OPTIONS, other methods, unknown
  // paths and a bad Content-Length. True when `res` holds the answer.
  bool early_reply(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "OPTIONS") {
      res.status = 204;
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      return true;
    }
    if (req.method != "GET" && req.method != "POST") {
      res.status = 501;
      res.set_content("Unsupported method ('" + req.method + "')", "text/plain; charset=utf-8");
      return true;
    }
    const std::string path = split_target(req.target).first;
    const bool known = req.method == "GET" ? find_route(kGetRoutes, path) : find_route(kPostRoutes, path);
    if (!known) {
      send_json(res, 404, plain_error("not found"));
      return true;
    }
    if (req.method == "POST" && !body_length(header(req, "Content-Length"))) {
      send_json(res, 400, plain_error("Content-Length 必须是非负整数"));
      return true;
    }
    return false;
  }

  bool is_authorized(const httplib::Request& req) const {
    return constant_time_equals(req.get_header_value("Authorization"), "Bearer " + settings_.control_token);
  }

  bool extension_authorized(const std::string& key) const {
    return !key.empty() && constant_time_equals(key, settings_.automation_key);
  }

  // read_payload: at most MAX_BODY_BYTES, as Content-Length says, never past it.
  Json read_payload(const httplib::Request& req, const httplib::ContentReader& reader) const {
    const auto declared = header(req, "Content-Length");
    const auto length = body_length(declared);
    if (!length) throw UserError("Content-Length 必须是非负整数");
    if (*length == 0) return Json::object();
    // The library would parse these itself; such a body is never a JSON object anyway.
    if (req.is_multipart_form_data()) throw UserError("请求内容必须是 JSON 对象");
    std::string body;
    body.reserve(std::min<std::size_t>(*length, 65536));
    reader([&](const char* data, std::size_t size) {
      body.append(data, std::min(size, *length - body.size()));
      return body.size() < *length;
    });
    if (body.size() < *length) throw UserError("请求内容不完整");
    return parse_payload(body);
  }

  void handle_get(const httplib::Request& req, httplib::Response& res) {
    const auto [path, query_string] = split_target(req.target);
    const RouteEntry* route = find_route(kGetRoutes, path);
    if (route->route == Route::setup) {
      const Json query = parse_query(query_string, true);
      const std::string name = query.contains("account_name") ? query_text(query, "account_name") : "当前账号";
      res.status = 200;
      res.set_content(setup_page(name), HTML_CONTENT_TYPE);
      return;
    }
    if (route->route == Route::health) {
      send_json(res, 200, Json{{"ok", true}, {"version", APP_VERSION}});
      return;
    }
    Json query = parse_query(query_string);
    switch (route->route) {
      case Route::bridge:
        if (!is_authorized(req)) return send_json(res, 401, plain_error("Codex 控制密钥无效"));
        return dispatch(res, route->action, route->action == std::string("list_videos") ? query : Json::object(),
                        false);
      case Route::poll:
        if (!extension_authorized(query_text(query, "key"))) return send_json(res, 401, plain_error("自动化密钥无效"));
        return dispatch(res, route->action, std::move(query), true);
      default:
        return handle_file_route(route->route, query, res);
    }
  }

  // The three routes answered on the request thread from project automation.
  void handle_file_route(Route route, const Json& query, httplib::Response& res) {
    if (!extension_authorized(query_text(query, "key"))) return send_json(res, 401, plain_error("自动化密钥无效"));
    const std::string job_id = query_text(query, "job_id");
    const std::string account_id = query_text(query, "account_id");
    const int failure_status = route == Route::asset ? 404 : 400;
    try {
      if (!files_) throw UserError("自动化文件接口尚未启用");
      if (route == Route::asset) {
        const long long index = query_index(query);
        return send_file(res, files_->get_automation_asset(job_id, account_id, index));
      }
      Json result = route == Route::clipboard_prompt
                        ? files_->copy_automation_prompt_to_clipboard(job_id, account_id)
                        : files_->copy_automation_asset_to_clipboard(job_id, account_id, query_index(query));
      Json body = Json::object();
      body["ok"] = true;
      if (result.is_object()) body.update(result);
      send_json(res, 200, body);
    } catch (const std::exception& e) {
      send_json(res, failure_status, plain_error(e.what()));
    }
  }

  void handle_post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const auto [path, query_string] = split_target(req.target);
    const RouteEntry* route = find_route(kPostRoutes, path);
    if (!route) return send_json(res, 404, plain_error("not found"));
    Json payload;
    try {
      payload = read_payload(req, reader);
    } catch (const std::exception& e) {
      return send_json(res, 400, plain_error(e.what()));
    }
    switch (route->route) {
      case Route::video:
        return queue_video(std::move(payload), parse_query(query_string), res);
      case Route::status:
        if (!extension_authorized(text_or_empty(member(payload, "key")))) {
          return send_json(res, 401, plain_error("自动化密钥无效"));
        }
        return dispatch(res, route->action, std::move(payload), true);
      default:
        if (!is_authorized(req)) return send_json(res, 401, plain_error("Codex 控制密钥无效"));
        return dispatch(res, route->action, std::move(payload), false);
    }
  }

  // Any page open in a browser can reach this port, so reports need the automation key too.
  void queue_video(Json report, const Json& query, httplib::Response& res) {
    if (!extension_authorized(text_or_empty(member(report, "key"))) &&
        !extension_authorized(query_text(query, "key"))) {
      return send_json(res, 401, plain_error("自动化密钥无效"));
    }
    try {
      report.erase("key");
      video_events_.push(std::move(report));
    } catch (const std::exception& e) {
      return send_json(res, 400, plain_error(e.what()));
    }
    send_json(res, 200, Json{{"ok", true}});
  }

  // dispatch_control / dispatch_extension: queue, wait, answer with the envelope.
  void dispatch(httplib::Response& res, const std::string& action, Json payload, bool extension) {
    ControlRequest request;
    request.action = action;
    request.payload = std::move(payload);
    request.extension = extension;
    const auto slot = request.reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closing_) return send_json(res, 503, plain_error("主程序正在退出"));
      waiting_.insert(slot);
      control_events_.push(std::move(request));
    }
    const auto answer = slot->wait_for(settings_.control_timeout);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.erase(slot);
    }
    if (!answer) return send_json(res, 504, plain_error(extension ? "自动化处理超时" : "主程序处理超时"));
    const Json& ok = member(*answer, "ok");
    if (ok.is_boolean() && ok.get<bool>()) return send_json(res, 200, *answer);
    long long status = int_value(member(*answer, "status"), 400);
    if (status < 400 || status > 599) status = 400;
    send_json(res, static_cast<int>(status), *answer);
  }

  const ServerSettings settings_;
  ControlQueue& control_events_;
  VideoQueue& video_events_;
  AutomationFiles* const files_;
  std::mutex mutex_;
  bool closing_ = false;
  std::set<std::shared_ptr<ReplySlot>> waiting_;
};

}  // namespace

struct LocalServer::Impl {
  Impl(ServerSettings settings, ControlQueue& control_events, VideoQueue& video_events, AutomationFiles* files)
      : handler(std::move(settings), control_events, video_events, files) {}
  VideoReportHandler handler;
  LoopbackServer server;
  std::thread thread;
  std::atomic<bool> finished{false};
  int port = 0;
};

LocalServer::LocalServer(ServerSettings settings, ControlQueue& control_events, VideoQueue& video_events,
                         AutomationFiles* files)
    : impl_(std::make_unique<Impl>(std::move(settings), control_events, video_events, files)) {
  impl_->handler.install(impl_->server);
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::start(int port) {
  if (impl_->thread.joinable()) return;
  errno = 0;
  const int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                              : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) throw ServerStartError(last_socket_error_text());
  // The library listens with a backlog of 5; bursts of connections need more room.
  ::listen(impl_->server.listen_socket(), SOMAXCONN);
  impl_->port = bound;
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
  impl_->handler.close();
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace tav
