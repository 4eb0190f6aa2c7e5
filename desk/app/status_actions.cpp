/*
 * Registers two control actions on the action table. get_status builds a new snapshot from the
 * subsystems in StatusSources on each call, and open_ui runs the two window callbacks it was
 * given.
 */
#include "desk/app/status_actions.h"

#include "common/truthy.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/automation/job_rules.h"
#include "desk/automation/job_store.h"
#include "desk/core/action_table.h"
#include "desk/core/config.h"
#include "desk/core/context.h"
#include "desk/scheduler/scheduler.h"
#include "desk/videos/video_library.h"

namespace tav {
namespace {

// The last `count` items of a list (or of an object's values), oldest first.
Json last_items(const Json& items, std::size_t count) {
  Json out = Json::array();
  // Any value other than an array or object gives an empty list; an object's values are taken in
  // its iteration order.
  if (!items.is_array() && !items.is_object()) return out;
  // Example: 25 items with count 10 gives skip 15, so items 16 to 25 are kept.
  const std::size_t skip = items.size() > count ? items.size() - count : 0;
  std::size_t index = 0;
  for (const auto& item : items) {
    if (index++ >= skip) out.push_back(item);
  }
  return out;
}

Json get_status(const StatusSources& s) {
  const WorkbenchState& state = s.ctx.state;
  const QuotaTotals quotas = s.accounts.quota_totals();
  const Json& videos = s.videos.records();
  Json out = Json::object();
  out["app"] = APP_NAME;
  out["version"] = APP_VERSION;
  out["running"] = true;
  out["accounts"] = s.accounts.records().size();
  out["schedulable_accounts"] = quotas.schedulable;
  out["total_daily_limit"] = quotas.total_daily_limit;
  out["today_success"] = s.accounts.today_video_count();
  out["running_tasks"] = s.scheduler.running_tasks();
  out["videos"] = videos.size();
  out["saved_videos"] = s.videos.saved_count();
  out["browser_kind"] = s.browsers.kind();
  out["browser_ready"] = s.browsers.browser_ready();
  // An unset last access is reported as null rather than left out.
  out["last_codex_access"] = state.last_codex_access ? Json(*state.last_codex_access) : Json();
  out["download_jobs"] = last_items(s.videos.save_jobs(), 10);
  out["project_running"] = s.jobs.running();
  Json jobs = Json::array();
  // Only the 20 latest job records are sent, each in its control form through project_job_record.
  for (const auto& job : last_items(s.jobs.records(), 20)) jobs.push_back(project_job_record(job));
  out["project_jobs"] = std::move(jobs);
  return out;
}

}  // namespace

void register_status_actions(ActionTable& table, const StatusSources& sources, std::function<void()> show_from_tray,
                             std::function<void()> show_workbench) {
  // The sources are copied into the handler, but StatusSources holds references, so the copy still
  // reads the same subsystems.
  table.add("get_status", [sources](const Json&) { return get_status(sources); });
  table.add("open_ui", [show_from_tray = std::move(show_from_tray),
                        show_workbench = std::move(show_workbench)](const Json& payload) {
    // An empty callback is skipped, and the call still reports opened.
    if (show_from_tray) show_from_tray();
    // A missing "taskbar" counts as true; a second start sends false, so only the tray-side show
    // runs.
    if (boolean_value(member(payload, "taskbar"), true) && show_workbench) show_workbench();
    return Json{{"opened", true}};
  });
}

}  // namespace tav
