#include "desk/server/routes.h"

#include <array>

namespace tav {

namespace {

using C = Credential;
using H = Handling;

constexpr std::array kRoutes = {
    Route{"GET", "/health", C::none, H::health},
    Route{"GET", "/setup", C::none, H::setup},
    Route{"GET", "/automation/poll", C::key_in_query, H::extension_control, "automation_poll", true},
    Route{"GET", "/automation/site_profile", C::key_in_query, H::extension_control, "automation_site_profile", true},
    Route{"GET", "/automation/asset", C::key_in_query, H::asset},
    Route{"GET", "/automation/clipboard/prompt", C::key_in_query, H::clipboard_prompt},
    Route{"GET", "/automation/clipboard/asset", C::key_in_query, H::clipboard_asset},
    Route{"GET", "/api/status", C::control_token, H::control, "get_status"},
    Route{"GET", "/api/accounts", C::control_token, H::control, "list_accounts"},
    Route{"GET", "/api/videos", C::control_token, H::control, "list_videos", true},
    Route{"POST", "/video", C::key_in_body_or_query, H::video_report},
    Route{"POST", "/automation/status", C::key_in_body, H::extension_control, "automation_status"},
    Route{"POST", "/automation/page_check", C::key_in_body, H::extension_control, "automation_page_check"},
    Route{"POST", "/api/accounts/create", C::control_token, H::control, "create_account"},
    Route{"POST", "/api/accounts/launch", C::control_token, H::control, "launch_account"},
    Route{"POST", "/api/accounts/quota", C::control_token, H::control, "set_account_quota"},
    Route{"POST", "/api/tasks/submit", C::control_token, H::control, "submit_tasks"},
    Route{"POST", "/api/tasks/stop", C::control_token, H::control, "stop_tasks"},
    Route{"POST", "/api/videos/save", C::control_token, H::control, "save_videos"},
    Route{"POST", "/api/ui/open", C::control_token, H::control, "open_ui"},
    Route{"POST", "/api/projects/inspect", C::control_token, H::control, "inspect_project"},
    Route{"POST", "/api/projects/list", C::control_token, H::control, "list_projects"},
    Route{"POST", "/api/projects/create", C::control_token, H::control, "create_project_record"},
    Route{"POST", "/api/projects/update", C::control_token, H::control, "update_project_record"},
    Route{"POST", "/api/projects/delete", C::control_token, H::control, "delete_project_record"},
    Route{"POST", "/api/projects/start", C::control_token, H::control, "start_project"},
    Route{"POST", "/api/projects/jobs", C::control_token, H::control, "list_project_jobs"},
    Route{"POST", "/api/projects/stop", C::control_token, H::control, "stop_project"},
    Route{"POST", "/api/projects/jobs/download", C::control_token, H::control, "continue_job_download"},
};

}  // namespace

const Route* find_route(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.method == method && route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace tav
