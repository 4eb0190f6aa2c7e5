/*
 * Turns each tool request into one authenticated HTTP call to the desk process on the loopback
 * port. It first makes sure that a desk of exactly DESK_VERSION answers /health, and if nothing
 * answers it starts the desk and polls until one does. The bearer token is read from the settings
 * folder on every call and handed to the diagnostics log as a secret. A reply counts only when it
 * is 2xx, valid UTF-8, JSON and carries "ok": true. Every other outcome becomes a BridgeError
 * whose text is the desk's own error message where one can be found.
 */
#include "bridge/workbench_client.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/loopback_http.h"
#include "common/form_encoding.h"
#include "common/json_limits.h"
#include "common/paths.h"
#include "common/text.h"

namespace tav::bridge {

namespace fs = std::filesystem;

namespace {

// Sent on both the health probe and tool requests.
const std::string USER_AGENT = std::string("TavrineMCP/") + CLIENT_VERSION;

// A JSON body as an object, or nothing when it is not UTF-8, not JSON, nested too deeply or
// not an object. Whatever answers on the port is outside input.
std::optional<Json> parse_object(const std::string& body) {
  if (!is_valid_utf8(body)) return std::nullopt;
  Json parsed = parse_json_or_discarded(body);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// Plain text of a member that may be any JSON value; "" for null and empty texts.
std::string loose_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return compact_json(value);
}

// The default Sleeper. The constructor substitutes it when no sleeper is passed in.
void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

WorkbenchSettings WorkbenchSettings::from_environment(int port) {
  WorkbenchSettings s;
  s.port = port;
  s.settings_home = tav::settings_home();
  // The folder of the running executable, resolved, where candidate_app looks for the desk
  // program.
  s.bridge_dir = absolute_resolved(executable_path()).parent_path();
  s.app_exe = env_var("TAVRINE_APP_EXE").value_or("");
  // Only the exact text "1" turns autostart off; any other value leaves it on.
  s.autostart_disabled = env_var("TAVRINE_DISABLE_AUTOSTART").value_or("") == "1";
  return s;
}

WorkbenchClient::WorkbenchClient(WorkbenchSettings settings, ProcessSpawner& spawner, Sleeper sleep)
    : settings_(std::move(settings)),
      spawner_(spawner),
      sleep_(sleep ? std::move(sleep) : Sleeper(&real_sleep)),
      base_url_("http://127.0.0.1:" + std::to_string(settings_.port)) {}

// Answers only with a 2xx reply whose body is a JSON object. Non-2xx replies, bodies that are not
// objects and thrown errors all give nothing, and both timeouts use health_timeout_ms.
std::optional<Json> WorkbenchClient::probe_health() const {
  LoopbackRequest health;
  health.port = settings_.port;
  health.target = "/health";
  health.connect_timeout = std::chrono::milliseconds(settings_.health_timeout_ms);
  health.timeout = std::chrono::milliseconds(settings_.health_timeout_ms);
  health.headers = {{"User-Agent", USER_AGENT}};
  try {
    const LoopbackResponse response = loopback_request(health);
    if (response.status < 200 || response.status >= 300) return std::nullopt;
    return parse_object(response.body);
  } catch (const std::exception& e) {
    // No desk listening is the common answer before an autostart: worth a line, not more.
    diagnostics_->caught("health check", e, DiagnosticLevel::info);
    return std::nullopt;
  }
}

// The configured path wins only if it names a regular file; a folder or a missing file falls back
// to the program beside the bridge. The error_code makes filesystem errors count as "not found".
std::optional<fs::path> WorkbenchClient::candidate_app() const {
  std::error_code ec;
  const std::string configured = trim(settings_.app_exe);
  if (!configured.empty()) {
    const fs::path p = u8_path(configured);
    if (fs::is_regular_file(p, ec)) return absolute_resolved(p);
  }
  const fs::path beside = settings_.bridge_dir / program_file_name("TavrineDesk");
  // Without the emptiness test, an empty folder would turn beside into a bare file name resolved
  // against the current directory.
  if (!settings_.bridge_dir.empty() && fs::is_regular_file(beside, ec)) return absolute_resolved(beside);
  return std::nullopt;
}

void WorkbenchClient::ensure_running() {
  // A health reply of {} is treated like no reply, so it leads on to autostart instead of a
  // version check.
  if (const auto health = probe_health(); health && !health->empty()) {
    const Json& version = member(*health, "version");
    // A desk of any other version, or one with no text version, is refused instead of restarted,
    // because the port is already taken.
    if (version.is_string() && version.get<std::string>() == DESK_VERSION) return;
    std::string shown = loose_text(version);
    if (shown.empty()) shown = "其他版本";
    throw BridgeError("端口已被 " + shown + " 占用，请彻底退出旧版Tavrine工作台后重试");
  }
  if (settings_.autostart_disabled) throw BridgeError(TAVRINE_PRODUCT_LABEL " 没有运行");
  const auto app = candidate_app();
  if (!app) throw BridgeError("找不到TavrineDesk.exe，请把主程序和 MCP 控制器放在同一文件夹");

  diagnostics_->info("autostart", "starting " + path_text(*app));
  SpawnRequest start;
  start.argv = {path_text(*app)};
  start.working_dir = path_text(app->parent_path());
  try {
    spawner_.spawn(start);
  } catch (const std::exception& e) {
    throw BridgeError(e.what());
  }
  // The wait lasts at most startup_attempts times startup_interval, plus the time each probe
  // takes; with, say, 20 attempts of 500 ms that is about 10 s. Each sleep comes before its probe,
  // so a freshly spawned desk gets time to bind.
  for (int attempt = 0; attempt < settings_.startup_attempts; ++attempt) {
    sleep_(settings_.startup_interval);
    const auto health = probe_health();
    // Another version during the wait may be the old desk still shutting down: keep waiting.
    if (health && member(*health, "version") == DESK_VERSION) return;
  }
  throw BridgeError("Tavrine工作台启动超时");
}

// The token is read again on every request, so a token the desk rewrites is picked up without
// restarting the bridge.
std::string WorkbenchClient::read_token() const {
  const std::string missing = "找不到本机 Codex 控制密钥，请先启动一次" TAVRINE_PRODUCT_LABEL;
  std::ifstream in(settings_.settings_home / CONTROL_TOKEN_FILE_NAME, std::ios::binary);
  if (!in) throw BridgeError(missing);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Read errors and bytes that are not UTF-8 give the same message as a missing file.
  if (in.bad() || !is_valid_utf8(bytes.str())) throw BridgeError(missing);
  std::string token = trim(bytes.str());
  diagnostics_->set_secrets({token});
  return token;
}

// Null members are dropped, booleans become true or false, and other values go through loose_text.
// For example, {"today": true, "saved": null, "limit": 100} yields the pairs today=true and
// limit=100.
std::string query_suffix(const Json& query) {
  if (!query.is_object()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, value] : query.items()) {
    if (value.is_null()) continue;
    if (value.is_boolean()) {
      pairs.emplace_back(name, value.get<bool>() ? "true" : "false");
    } else {
      pairs.emplace_back(name, loose_text(value));
    }
  }
  if (pairs.empty()) return {};
  return "?" + form_encode_pairs(pairs);
}

// ensure_running runs before every call, so a desk that has stopped between calls is restarted or
// reported.
Json WorkbenchClient::request(const std::string& method, const std::string& path, const Json& payload,
                              const Json& query) {
  ensure_running();
  const std::string token = read_token();
  LoopbackRequest call;
  call.port = settings_.port;
  // Any method other than "GET" is sent as a POST.
  call.method = method == "GET" ? "GET" : "POST";
  call.target = path + query_suffix(query);
  call.connect_timeout = std::chrono::milliseconds(settings_.request_timeout_ms);
  call.timeout = std::chrono::milliseconds(settings_.request_timeout_ms);
  call.headers = {{"Authorization", "Bearer " + token},
                  {"Content-Type", "application/json; charset=utf-8"},
                  {"User-Agent", USER_AGENT}};
  // GET requests carry no body, and a null POST payload is sent as {}.
  if (call.method != "GET") call.body = compact_json(payload.is_null() ? Json::object() : payload);
  LoopbackResponse response;
  try {
    response = loopback_request(call);
  } catch (const LoopbackError& e) {
    throw BridgeError(std::string("无法连接Tavrine工作台：") + e.what());
  }

  if (response.status < 200 || response.status >= 300) {
    const auto body = parse_object(response.body);
    // The desk's "error" member is preferred. Without one, a 404 with the reason Not Found reads
    // "HTTP Error 404: Not Found".
    std::string message = body ? loose_text(member(*body, "error")) : std::string();
    if (message.empty()) {
      message = "HTTP Error " + std::to_string(response.status);
      if (!response.reason.empty()) message += ": " + response.reason;
    }
    throw BridgeError(message);
  }
  Json reply;
  try {
    if (!is_valid_utf8(response.body)) throw BridgeError("Tavrine工作台的回复不是 UTF-8 文本");
    reply = parse_json(response.body);
  } catch (const JsonDepthError& e) {
    // Copying or printing such a reply would recurse once per level and overflow the stack.
    throw BridgeError(std::string("Tavrine工作台的回复嵌套过深：") + e.what());
  } catch (const Json::exception& e) {
    throw BridgeError(e.what());
  }
  // The reply must have "ok" equal to JSON true; a missing ok counts as failure.
  if (member(reply, "ok") != true) {
    std::string message = loose_text(member(reply, "error"));
    throw BridgeError(message.empty() ? "Tavrine工作台返回失败" : message);
  }
  const Json& result = member(reply, "result");
  // A missing or null result is returned as an empty object, so tool callers always get an object.
  return result.is_null() ? Json::object() : result;
}

}  // namespace tav::bridge
