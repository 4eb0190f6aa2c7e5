#pragma once
// The workbench's records. Only the UI thread touches them.
#include <filesystem>
#include <optional>
#include <string>

#include "common/json_store.h"

namespace tav {

struct WorkbenchState {
  Json settings = Json::object();  // launcher_settings.json, kept whole
  std::filesystem::path data_root;

  Json accounts = Json::array();
  Json videos = Json::array();
  Json scheduler_settings = Json{{"quotas", Json::object()}};
  Json project_jobs = Json::array();
  Json projects = Json::array();
  Json download_jobs = Json::object();  // save jobs by id, in creation order

  std::string control_token;
  std::string automation_key;
  std::optional<std::string> last_codex_access;

  bool update_check_running = false;
  bool project_running = false;
  bool project_launching = false;
  int scheduler_running_count = 0;
  bool exiting = false;

  Json browser_paths = Json::object();  // kind -> executable path
  std::string browser_kind = "chrome";
  std::string status_text = "准备就绪";
};

}  // namespace tav
