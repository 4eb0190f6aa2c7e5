#pragma once
// Program-wide constants and the start-up configuration of TavrineDesk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tav {

inline constexpr const char* APP_NAME = "Tavrine工作台";
inline constexpr const char* APP_VERSION = "V1.5.2";
inline constexpr const char* APP_TITLE = "Tavrine工作台 - V1.5.2";
inline constexpr const char* SERVER_PRODUCT = "TavrineLocal/1.5.2";
inline constexpr const char* CLIENT_VERSION = "1.5.2";
inline constexpr int DEFAULT_SERVER_PORT = 18440;
inline constexpr const char* SETTINGS_FILE_NAME = "launcher_settings.json";
inline constexpr const char* CONTROL_TOKEN_FILE_NAME = "codex_control_token.txt";
inline constexpr const char* EXTENSION_FOLDER_NAME = "orlenta-v1.4.3.5-uploadfix4";

// TAVRINE_CONTROL_PORT: unset gives the default; anything but a whole number 1..65535 is refused.
struct PortChoice {
  int port = DEFAULT_SERVER_PORT;
  std::string error;  // non-empty: the program must not start
};
PortChoice parse_control_port(const std::optional<std::string>& env_value);

struct AppConfig {
  std::filesystem::path settings_home;  // SETTINGS_HOME
  std::filesystem::path resource_dir;   // holds resource_manifest.json and bundled_extension
  // Default data root when the settings name none.
  std::filesystem::path default_data_root;
  int server_port = DEFAULT_SERVER_PORT;  // LOCAL_SERVER_PORT
  std::int64_t control_request_timeout_ms = 60000;  // CONTROL_REQUEST_TIMEOUT

  // The real program's configuration, from the environment and the executable's place.
  static AppConfig from_environment(int port);
};

}  // namespace tav
