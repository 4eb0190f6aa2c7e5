#pragma once
// What TavrineDesk and TavrineBridge must agree on: the control port rule, the names of the
// files they share in the settings home and the operations of the control API. The version comes
// from common/version.h.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/version.h"

namespace tav {

inline constexpr int DEFAULT_CONTROL_PORT = 18440;
inline constexpr const char* CONTROL_PORT_VARIABLE = "TAVRINE_CONTROL_PORT";
inline constexpr const char* SETTINGS_FILE_NAME = "launcher_settings.json";
inline constexpr const char* CONTROL_TOKEN_FILE_NAME = "codex_control_token.txt";

// TAVRINE_CONTROL_PORT: unset gives the default; anything but a whole number 1..65535 (white
// space around it allowed) is refused with a message, and the program must not start.
struct PortChoice {
  int port = DEFAULT_CONTROL_PORT;
  std::string error;  // non-empty: refused
};
PortChoice parse_control_port(const std::optional<std::string>& env_value);

// One operation of the control API (bearer token): the bridge's tool that calls it, the request
// the desk answers and the desk's control action that runs it.
struct ControlOperation {
  std::string_view tool;  // empty: no tool calls it
  std::string_view method;
  std::string_view path;
  std::string_view action;
};

inline constexpr std::array<ControlOperation, 19> CONTROL_OPERATIONS{{
    {"get_workbench_status", "GET", "/api/status", "get_status"},
    {"list_accounts", "GET", "/api/accounts", "list_accounts"},
    {"list_videos", "GET", "/api/videos", "list_videos"},
    {"create_account", "POST", "/api/accounts/create", "create_account"},
    {"launch_account", "POST", "/api/accounts/launch", "launch_account"},
    {"set_account_quota", "POST", "/api/accounts/quota", "set_account_quota"},
    {"submit_tasks", "POST", "/api/tasks/submit", "submit_tasks"},
    {"stop_tasks", "POST", "/api/tasks/stop", "stop_tasks"},
    {"save_videos", "POST", "/api/videos/save", "save_videos"},
    {"open_workbench_ui", "POST", "/api/ui/open", "open_ui"},
    {"inspect_local_project", "POST", "/api/projects/inspect", "inspect_project"},
    {"list_projects", "POST", "/api/projects/list", "list_projects"},
    {"create_project", "POST", "/api/projects/create", "create_project_record"},
    {"update_project", "POST", "/api/projects/update", "update_project_record"},
    {"delete_project", "POST", "/api/projects/delete", "delete_project_record"},
    {"start_project_automation", "POST", "/api/projects/start", "start_project"},
    {"get_project_jobs", "POST", "/api/projects/jobs", "list_project_jobs"},
    {"stop_project_automation", "POST", "/api/projects/stop", "stop_project"},
    {"", "POST", "/api/projects/jobs/download", "continue_job_download"},
}};

// The operation of a desk action, or null.
constexpr const ControlOperation* find_control_action(std::string_view action) {
  for (const ControlOperation& op : CONTROL_OPERATIONS) {
    if (op.action == action) return &op;
  }
  return nullptr;
}

// The operation a tool calls, or null.
constexpr const ControlOperation* find_control_operation(std::string_view tool) {
  if (tool.empty()) return nullptr;
  for (const ControlOperation& op : CONTROL_OPERATIONS) {
    if (op.tool == tool) return &op;
  }
  return nullptr;
}

}  // namespace tav
