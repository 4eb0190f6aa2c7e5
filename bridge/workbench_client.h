#pragma once
// The bridge's client of the desk's local HTTP API: health check, autostart, token, one request.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/diagnostics.h"
#include "common/json_store.h"
#include "common/process.h"
#include "common/version.h"
#include "common/workbench_contract.h"

namespace tav::bridge {

// The desk's /health version this bridge works with: its own.
inline constexpr const char* DESK_VERSION = VERSION_LABEL;
inline constexpr const char* CLIENT_VERSION = VERSION;

// A failure whose message is shown to the agent as the tool result.
struct BridgeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// TAVRINE_CONTROL_PORT by the rule the desk uses.
inline PortChoice parse_port(const std::optional<std::string>& env_value) { return parse_control_port(env_value); }

struct WorkbenchSettings {
  int port = DEFAULT_CONTROL_PORT;
  std::filesystem::path settings_home;  // holds the token file
  std::filesystem::path bridge_dir;     // folder of the running bridge, links resolved
  std::string app_exe;                  // TAVRINE_APP_EXE as given
  bool autostart_disabled = false;      // TAVRINE_DISABLE_AUTOSTART is exactly "1"
  int startup_attempts = 80;
  std::chrono::milliseconds startup_interval{250};
  long health_timeout_ms = 2000;
  long request_timeout_ms = 70000;

  static WorkbenchSettings from_environment(int port);
};

// Waits between health attempts during start-up; tests replace it.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

class WorkbenchClient {
 public:
  WorkbenchClient(WorkbenchSettings settings, ProcessSpawner& spawner, Sleeper sleep = {});
  // Where the autostart and unanswered health checks are noted; the token is blanked there.
  void set_diagnostics(Diagnostics& diagnostics) { diagnostics_ = &diagnostics; }

  // The /health object, or nothing when no usable answer came.
  std::optional<Json> probe_health() const;
  // The desk program to start, or nothing.
  std::optional<std::filesystem::path> candidate_app() const;
  // Returns when the required version answers; throws BridgeError otherwise.
  void ensure_running();
  // The `result` of one API call; GET sends `query`, every other method sends `payload`.
  Json request(const std::string& method, const std::string& path, const Json& payload = Json(),
               const Json& query = Json());

  const std::string& base_url() const { return base_url_; }

 private:
  std::string read_token() const;

  WorkbenchSettings settings_;
  ProcessSpawner& spawner_;
  Sleeper sleep_;
  std::string base_url_;
  Diagnostics* diagnostics_ = &no_diagnostics();
};

// "?name=value&..." from a query object (nulls dropped, booleans as true/false), or "".
std::string query_suffix(const Json& query);

}  // namespace tav::bridge
