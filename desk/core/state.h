#pragma once
// What the program as a whole keeps while it runs: the settings, the active data root, the
// credentials and a few flags. The record lists have their owners (AccountRegistry,
// VideoLibrary, JobStore, ProjectStore, SchedulerSettingsStore). Only the UI thread touches it.
#include <filesystem>
#include <optional>
#include <string>

#include "common/json_store.h"

namespace tav {

struct WorkbenchState {
  Json settings = Json::object();  // launcher_settings.json, kept whole
  std::filesystem::path data_root;

  std::string control_token;
  std::string automation_key;
  std::optional<std::string> last_codex_access;

  bool update_check_running = false;
  bool exiting = false;

  Json browser_paths = Json::object();  // kind -> executable path
  std::string browser_kind = "chrome";
  std::string status_text = "准备就绪";
};

}  // namespace tav
