/*
 * Serves every request of the local server, on whichever connection thread carries it. install
 * hooks it into httplib. early_reply settles the host check, preflights, unsupported methods,
 * unknown paths and refused POST framing before any body is read. GETs are then served whole in
 * the pre-routing hook, and POSTs in the catch-all Post handler with a content reader. serve reads
 * the query or body, calls authorize, then handle, and turns each OperationError into a JSON reply
 * through reply_error. Control routes go through dispatch, which queues a ControlRequest for the
 * UI thread and waits on its reply slot under the shared mutex_ and waiting_ set. close answers
 * every slot waiting there and refuses any later one.
 */
#include "desk/server/request_handler.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/automation_files.h"
#include "desk/core/action_table.h"
#include "desk/core/config.h"
#include "desk/core/user_error.h"
#include "desk/server/http_connections.h"
#include "desk/server/http_error.h"
#include "desk/server/http_wire.h"
#include "desk/server/listen_socket.h"
#include "desk/server/routes.h"

namespace tav {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> header_values(const httplib::Request& req, const char* name) {
  std::vector<std::string> values;
  const std::size_t count = req.get_header_value_count(name);
  // Each occurrence is kept, so body_framing sees a header that was sent twice instead of only the
  // first value.
  for (std::size_t i = 0; i < count; ++i) values.push_back(req.get_header_value(name, i));
  return values;
}

BodyFraming framing_of(const httplib::Request& req) {
  // body_framing throws UserError for framing it refuses; early_reply and read_payload both rely
  // on that.
  return body_framing(header_values(req, "Content-Length"), header_values(req, "Transfer-Encoding"));
}

// A request whose reading failed below the handlers: the refusal names why.
HttpError reading_failure(int status) {
  // May be null; then only the status decides the message.
  const RequestReading* reading = current_request_reading();
  if (reading && reading->timed_out) return HttpError(408, "请求接收超时");
  // A 400 with an oversized reading means the request head was too large, so it becomes 431; other
  // statuses are kept, so 413 with too_large stays 413.
  if (reading && reading->too_large) return HttpError(status == 400 ? 431 : status, "请求过大");
  if (status == 414) return HttpError(414, "请求地址过长");
  if (status == 413) return HttpError(413, "请求内容过大");
  return HttpError(status, "请求格式无效");
}

// send_json: UTF-8 as it is, with the CORS header.
void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_content(compact_json(body), JSON_CONTENT_TYPE);
}

// The one place where a refusal becomes the reply.
void reply_error(httplib::Response& res, const std::exception& error) {
  const auto* wire = dynamic_cast<const HttpError*>(&error);
  // An HttpError carries its own status; any other exception is mapped through error_kind and
  // http_status.
  send_json(res, wire ? wire->status : http_status(error_kind(error)), plain_error(error_message(error)));
}

OperationError refusal(ErrorKind kind, const std::string& message) { return {kind, message}; }

void send_file(httplib::Response& res, const fs::path& path) {
  // Sizing before opening makes a missing or unreadable file throw before any header is set.
  const auto size = fs::file_size(path);  // throws with the system's text when unreadable
  // Held by shared_ptr because the provider below runs later, while the library writes the body,
  // after this function has returned.
  auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*stream) throw fs::filesystem_error("cannot open file", path, std::make_error_code(std::errc::io_error));
  res.status = 200;
  res.set_header("Content-Disposition", content_disposition(path_text(path.filename())));
  res.set_header("Access-Control-Allow-Origin", "*");
  const std::string type = guess_content_type(path);
  // An empty file is sent as an empty body, without a provider.
  if (size == 0) {
    res.set_content(std::string(), type);
    return;
  }
  // One buffer of FILE_CHUNK_BYTES, reused by every call of the provider.
  auto buffer = std::make_shared<std::vector<char>>(FILE_CHUNK_BYTES);
  auto position = std::make_shared<std::size_t>(0);
  res.set_content_provider(static_cast<std::size_t>(size), type,
                           [stream, buffer, position](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // When the library asks for an offset other than where the last read
                             // stopped, the stream is cleared of any end or fail state (which
                             // would block seekg) and moved; for example, position 65536 and
                             // offset 0 seeks back to the start.
                             if (offset != *position) {
                               stream->clear();
                               stream->seekg(static_cast<std::streamoff>(offset));
                               *position = offset;
                             }
                             // At most one buffer is read per call; the library calls again for
                             // the remainder of length.
                             const std::size_t want = std::min(length, buffer->size());
                             stream->read(buffer->data(), static_cast<std::streamsize>(want));
                             const auto got = static_cast<std::size_t>(stream->gcount());
                             if (got == 0) return false;  // the file shrank under us: abort the reply
                             *position += got;
                             // A false from sink.write ends the transfer.
                             return sink.write(buffer->data(), got);
                           });
}

std::string query_text(const Json& query, const char* key) { return text_or_empty(member(query, key)); }

// An absent index gives -1; otherwise the text is trimmed and parsed, so " 2 " gives 2 and "2a"
// throws UserError.
long long query_index(const Json& query) {
  const Json& value = member(query, "index");
  if (value.is_null()) return -1;
  const auto parsed = parse_int_text(trim(text_or_empty(value)));
  if (!parsed) throw UserError("index 必须是整数：" + text_or_empty(value));
  return *parsed;
}

constexpr const char* kBadToken = "Codex 控制密钥无效";
constexpr const char* kBadKey = "自动化密钥无效";
constexpr const char* kExiting = "主程序正在退出";
constexpr int kForeignHostStatus = 421;  // Misdirected Request

}  // namespace

RequestHandler::RequestHandler(ServerSettings settings, ControlQueue& control_events, VideoSink video_sink,
                               AutomationFiles* files)
    : settings_(std::move(settings)),
      control_events_(control_events),
      video_sink_(std::move(video_sink)),
      files_(files) {}

void RequestHandler::install(httplib::Server& server) {
  // One request per connection: each connection closes after its reply.
  server.set_keep_alive_max_count(1);
  server.set_tcp_nodelay(true);
  // Replaces the library's default listen-socket options with this program's own.
  server.set_socket_options([](socket_t sock) { set_listen_socket_options(sock); });
  server.set_default_headers({{"Server", SERVER_PRODUCT}});
  server.set_expect_100_continue_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return early_reply(req, res) ? res.status : 100; });
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Runs for every request. A GET is served entirely here and never reaches routing; a POST that
    // passes early_reply goes on to the Post handler below.
    if (early_reply(req, res)) return httplib::Server::HandlerResponse::Handled;
    if (req.method != "GET") return httplib::Server::HandlerResponse::Unhandled;
    serve(req, res, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Only POSTs to known paths with a sound Content-Length get here; the body is read here.
  server.Post(".*", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    serve(req, res, &reader);
  });
  // The library's own refusals (a head it cannot read, one cut off by the deadline) come
  // without a body; they get the plain error every other refusal has.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // A non-empty body means a reply was already written, so only bodyless library refusals are
    // replaced.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    reply_error(res, reading_failure(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    // Drops Content-Length from 204 replies, such as the OPTIONS preflight above.
    if (res.status == 204) res.headers.erase("Content-Length");
  });
  server.set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, const std::exception_ptr& error) {
        std::string message = "unknown error";
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
          message = e.what();
        } catch (...) {
          message = "unknown error (not a std::exception)";
        }
        diag().error("local server: " + req.method + " " + req.path, message);
        reply_error(res, refusal(ErrorKind::internal, message));
      });
}

void RequestHandler::close() {
  // Holding the lock here and in dispatch means each request is either refused at insertion or
  // already in waiting_ to be answered here.
  std::lock_guard<std::mutex> lock(mutex_);
  closing_ = true;
  for (const auto& slot : waiting_) {
    // Slots are not erased here; each dispatch removes its own after its wait returns.
    slot->put(failure_envelope(refusal(ErrorKind::unavailable, kExiting)));
  }
}

bool RequestHandler::early_reply(const httplib::Request& req, httplib::Response& res) const {
  // Before anything else, preflights included: a page must not learn even that a route exists,
  // nor be allowed to send a token, under a name of its own.
  if (const auto refused = foreign_host(header_values(req, "Host"), req.local_port)) {
    reply_error(res, HttpError(kForeignHostStatus, *refused));
    return true;
  }
  // The preflight is answered for any path, without a route check, so it reveals nothing about
  // which routes exist.
  if (req.method == "OPTIONS") {
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    return true;
  }
  // This refusal is plain text rather than the JSON error used elsewhere.
  if (req.method != "GET" && req.method != "POST") {
    res.status = 501;
    res.set_content("Unsupported method ('" + req.method + "')", "text/plain; charset=utf-8");
    return true;
  }
  // Only the path part of the target is matched; the query plays no part in the lookup.
  if (!find_route(req.method, split_target(req.target).first)) {
    reply_error(res, refusal(ErrorKind::not_found, "not found"));
    return true;
  }
  if (req.method == "POST") {
    try {
      // Only POSTs carry a body; a refused framing is answered here, so the body is never read.
      framing_of(req);
    } catch (const UserError& e) {
      reply_error(res, e);
      return true;
    }
  }
  return false;
}

std::string RequestHandler::busy_answer(const BusyRequest& request) const {
  // Builds a complete raw reply for a connection over the limit, without the handler hooks.
  if (const auto refused = foreign_host(request.hosts, request.local_port)) {
    return raw_json_answer(kForeignHostStatus, plain_error(*refused));
  }
  // /health still answers 200 when every connection is busy, so a liveness check succeeds; every
  // other request gets 503.
  if (request.method == "GET" && split_target(request.target).first == "/health") {
    return raw_json_answer(200, Json{{"ok", true}, {"version", APP_VERSION}});
  }
  return raw_json_answer(503, plain_error("本地服务连接已满，请稍后重试"));
}

void RequestHandler::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  try {
    const auto [path, query_string] = split_target(req.target);
    // Looked up again here, because serve receives only the request, not the result of
    // early_reply.
    const Route* route = find_route(req.method, path);
    if (!route) throw refusal(ErrorKind::not_found, "not found");
    Input input;
    if (reader) {
      try {
        // Any non-OperationError failure while reading or parsing the body becomes a UserError, so
        // it is answered as a fault of the request.
        input.body = read_payload(req, *reader);
      } catch (const OperationError&) {
        throw;
      } catch (const std::exception& e) {
        throw UserError(e.what());
      }
      input.query = parse_query(query_string);
    } else {
      // Only the setup route's query is parsed with the flag set.
      input.query = parse_query(query_string, route->handling == Handling::setup);
    }
    // Credentials are checked after parsing, because keys may come from the body or the query.
    authorize(*route, req, input);
    handle(*route, req, input, res);
  } catch (const OperationError& e) {
    // Refusals of the request as sent are the caller's business; the program's own failures are noted.
    if (e.kind != ErrorKind::user_error && e.kind != ErrorKind::unauthorized && e.kind != ErrorKind::not_found) {
      // Only other kinds, such as internal, unavailable or timed_out, are noted in diagnostics.
      diag().caught("local server: " + req.method + " " + req.path, e);
    }
    reply_error(res, e);
  }
}

Json RequestHandler::read_payload(const httplib::Request& req, const httplib::ContentReader& reader) const {
  const BodyFraming framing = framing_of(req);
  // A declared length of zero returns an empty object without calling the reader.
  if (!framing.chunked && framing.length == 0) return Json::object();
  // The library would parse these itself; such a body is never a JSON object anyway.
  if (req.is_multipart_form_data()) throw UserError("请求内容必须是 JSON 对象");
  // A chunked body is read to its end, or to the cap like a longer declared length.
  const std::size_t limit = framing.chunked ? MAX_BODY_BYTES : framing.length;
  std::string body;
  body.reserve(std::min<std::size_t>(limit, 65536));
  const bool whole = reader([&](const char* data, std::size_t size) {
    // Bytes past the limit are dropped, and returning false stops the reader; with limit 10 and
    // chunks of 6 and 6, 6 bytes are kept, then 4, and reading stops.
    body.append(data, std::min(size, limit - body.size()));
    return body.size() < limit;
  });
  // A chunked body counts as complete when the reader ran to its end or the cap was reached; a
  // declared length counts only when exactly that many bytes arrived.
  const bool complete = framing.chunked ? whole || body.size() == limit : body.size() == limit;
  if (!complete) {
    const RequestReading* reading = current_request_reading();
    // A body cut short by the deadline or by the size check is told apart from one that simply
    // ended early.
    if (reading && reading->timed_out) throw HttpError(408, "请求接收超时");
    if (reading && reading->too_large) throw HttpError(413, "请求内容过大");
    throw UserError("请求内容不完整");
  }
  if (body.empty()) return Json::object();
  return parse_payload(body);
}

bool RequestHandler::automation_key_matches(const std::string& key) const {
  // An empty key is refused before any comparison, so it never matches even an empty configured
  // key.
  return !key.empty() && constant_time_equals(key, settings_.automation_key);
}

void RequestHandler::authorize(const Route& route, const httplib::Request& req, const Input& input) const {
  switch (route.credential) {
    case Credential::none:
      return;
    case Credential::control_token:
      // The header must be exactly "Bearer " followed by the configured token.
      if (!constant_time_equals(req.get_header_value("Authorization"), "Bearer " + settings_.control_token)) {
        throw refusal(ErrorKind::unauthorized, kBadToken);
      }
      return;
    case Credential::key_in_query:
      if (!automation_key_matches(query_text(input.query, "key"))) throw refusal(ErrorKind::unauthorized, kBadKey);
      return;
    case Credential::key_in_body:
      if (!automation_key_matches(text_or_empty(member(input.body, "key")))) {
        throw refusal(ErrorKind::unauthorized, kBadKey);
      }
      return;
    case Credential::key_in_body_or_query:
      // Any page open in a browser can reach this port, so reports need the key too.
      if (!automation_key_matches(text_or_empty(member(input.body, "key"))) &&
          !automation_key_matches(query_text(input.query, "key"))) {
        throw refusal(ErrorKind::unauthorized, kBadKey);
      }
      return;
  }
}

void RequestHandler::handle(const Route& route, const httplib::Request& req, Input& input, httplib::Response& res) {
  switch (route.handling) {
    case Handling::health:
      return send_json(res, 200, Json{{"ok", true}, {"version", APP_VERSION}});
    case Handling::setup: {
      const std::string name =
          input.query.contains("account_name") ? query_text(input.query, "account_name") : "当前账号";
      res.status = 200;
      res.set_content(setup_page(name), HTML_CONTENT_TYPE);
      return;
    }
    case Handling::control:
    case Handling::extension_control: {
      Json payload = std::move(input.body);
      // A GET control route sends its query as the payload only when the route is marked for it;
      // otherwise it sends an empty object. A POST sends its body.
      if (req.method == "GET") payload = route.query_payload ? std::move(input.query) : Json::object();
      return dispatch(res, route.action, std::move(payload), route.handling == Handling::extension_control);
    }
    case Handling::asset:
    case Handling::clipboard_prompt:
    case Handling::clipboard_asset:
      return handle_file_route(route, input.query, res);
    case Handling::video_report:
      return queue_video(input.body, res);
  }
}

void RequestHandler::handle_file_route(const Route& route, const Json& query, httplib::Response& res) {
  const std::string job_id = query_text(query, "job_id");
  const std::string account_id = query_text(query, "account_id");
  // A job's file that cannot be served is missing to the extension; a clipboard copy that fails is its request's fault.
  const ErrorKind failure = route.handling == Handling::asset ? ErrorKind::not_found : ErrorKind::user_error;
  try {
    if (!files_) throw UserError("自动化文件接口尚未启用");
    if (route.handling == Handling::asset) {
      const long long index = query_index(query);
      // query_index runs before the lookup, so a malformed index is refused before any file is
      // touched.
      return send_file(res, files_->get_automation_asset(job_id, account_id, index));
    }
    Json result = route.handling == Handling::clipboard_prompt
                      ? files_->copy_automation_prompt_to_clipboard(job_id, account_id)
                      : files_->copy_automation_asset_to_clipboard(job_id, account_id, query_index(query));
    Json body = Json::object();
    body["ok"] = true;
    // The result's members are merged in after "ok" and can overwrite it.
    if (result.is_object()) body.update(result);
    send_json(res, 200, body);
  } catch (const std::exception& e) {
    diag().caught("local server: clipboard for job " + job_id, e);
    throw refusal(failure, e.what());
  }
}

void RequestHandler::queue_video(const Json& body, httplib::Response& res) {
  try {
    // parse_video_report and the sink both run inside the try; a failure from either is noted,
    // then answered as a fault of the request.
    video_sink_(parse_video_report(body));
  } catch (const std::exception& e) {
    diag().caught("local server: journaling a video report", e, DiagnosticLevel::error);
    throw UserError(e.what());
  }
  send_json(res, 200, Json{{"ok", true}});
}

// dispatch_control / dispatch_extension: queue, wait, answer with the envelope.
void RequestHandler::dispatch(httplib::Response& res, std::string_view action, Json payload, bool extension) {
  ControlRequest request;
  request.action = std::string(action);
  request.payload = std::move(payload);
  request.extension = extension;
  // A copy of the shared slot, kept so this thread can wait on it after request has been moved
  // into the queue.
  const auto slot = request.reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked in the same lock that inserts the slot, so a close running at the same time cannot
    // miss this request.
    if (closing_) throw refusal(ErrorKind::unavailable, kExiting);
    waiting_.insert(slot);
    control_events_.push(std::move(request));
  }
  // Called outside the lock, so the UI thread can take the request at once without contending for
  // mutex_.
  if (settings_.control_queued) settings_.control_queued();
  // Waits at most control_timeout (60 s unless set otherwise); an empty result means no answer
  // arrived in time.
  const auto answer = slot->wait_for(settings_.control_timeout);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed whether or not an answer came, so close never writes to a slot that has already been
    // released.
    waiting_.erase(slot);
  }
  if (!answer) throw refusal(ErrorKind::timed_out, extension ? "自动化处理超时" : "主程序处理超时");
  const Json& ok = member(*answer, "ok");
  // An envelope whose ok is true goes out as 200. Any other envelope uses its own status member,
  // or the internal-error status when that member is missing.
  if (ok.is_boolean() && ok.get<bool>()) return send_json(res, 200, *answer);
  // The envelope's status comes from http_status on the UI thread.
  send_json(res, static_cast<int>(int_value(member(*answer, "status"), http_status(ErrorKind::internal))), *answer);
}

}  // namespace tav
