#pragma once
// The local server's request handling: one object serves every connection thread. For each
// request it finds the route, reads the query or the body, checks the route's credential and
// runs the route's handling; every refusal becomes its reply in one place. Include after
// nothing: it brings httplib.
#include <httplib.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/json_store.h"
#include "desk/server/control_queue.h"
#include "desk/server/http_connections.h"
#include "desk/server/local_server.h"

namespace tav {

class AutomationFiles;
struct HttpError;
struct Route;

class RequestHandler {
 public:
  RequestHandler(ServerSettings settings, ControlQueue& control_events, VideoSink video_sink, AutomationFiles* files);

  // Settings and handlers of `server`.
  void install(httplib::Server& server);
  // The answer to a connection beyond the server's limit: /health as always, else 503; a request
  // for another host is refused as always.
  std::string busy_answer(const BusyRequest& request) const;
  // Answers every waiting request and refuses new ones.
  void close();
  Diagnostics& diag() const { return settings_.diagnostics ? *settings_.diagnostics : no_diagnostics(); }

 private:
  struct Input {
    Json query = Json::object();
    Json body = Json::object();
  };

  // Answers that need neither the body nor a handling: OPTIONS, other methods, unknown paths
  // and a body framing that is refused. True when `res` holds the answer.
  bool early_reply(const httplib::Request& req, httplib::Response& res) const;
  // The whole of one GET or POST; `reader` is null for GET.
  void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  // At most MAX_BODY_BYTES, as Content-Length or the chunks say, never past it.
  Json read_payload(const httplib::Request& req, const httplib::ContentReader& reader) const;
  // The one place where credentials are checked; HttpError 401 when the route's is missing.
  void authorize(const Route& route, const httplib::Request& req, const Input& input) const;
  bool automation_key_matches(const std::string& key) const;
  void handle(const Route& route, const httplib::Request& req, Input& input, httplib::Response& res);
  // The asset and clipboard routes, answered on the request thread from project automation.
  void handle_file_route(const Route& route, const Json& query, httplib::Response& res);
  void queue_video(const Json& body, httplib::Response& res);
  // Queues a control action, waits for the UI thread and answers with its envelope.
  void dispatch(httplib::Response& res, std::string_view action, Json payload, bool extension);

  const ServerSettings settings_;
  ControlQueue& control_events_;
  const VideoSink video_sink_;
  AutomationFiles* const files_;
  std::mutex mutex_;
  bool closing_ = false;
  std::set<std::shared_ptr<ReplySlot>> waiting_;
};

}  // namespace tav
