#pragma once
// Program-wide constants and the start-up configuration of TavrineDesk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/version.h"
#include "common/workbench_contract.h"

namespace tav {

inline constexpr const char* APP_NAME = "Tavrine工作台";
inline constexpr const char* APP_VERSION = VERSION_LABEL;
inline constexpr const char* APP_TITLE = "Tavrine工作台 - V" TAVRINE_VERSION;
inline constexpr const char* SERVER_PRODUCT = "TavrineLocal/" TAVRINE_VERSION;
inline constexpr const char* CLIENT_VERSION = TAVRINE_VERSION;
inline constexpr int DEFAULT_SERVER_PORT = DEFAULT_CONTROL_PORT;
inline constexpr const char* EXTENSION_FOLDER_NAME = "orlenta-v1.4.3.5-uploadfix4";

struct AppConfig {
  std::filesystem::path settings_home;  // SETTINGS_HOME
  std::filesystem::path resource_dir;   // holds resource_manifest.json and bundled_extension
  // Default data root when the settings name none.
  std::filesystem::path default_data_root;
  int server_port = DEFAULT_SERVER_PORT;            // LOCAL_SERVER_PORT
  std::int64_t control_request_timeout_ms = 60000;  // CONTROL_REQUEST_TIMEOUT
  // Start-up looks for Edge and Chrome in their install places. Tests turn it off so that the
  // browsers of the machine they run on do not decide what they see.
  bool detect_installed_browsers = true;

  // The real program's configuration, from the environment and the executable's place.
  static AppConfig from_environment(int port);
};

}  // namespace tav
