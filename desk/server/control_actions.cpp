/*
 * Implements the control actions for status, accounts and showing the window. Each action is a
 * free function over ControlActionDeps and is registered by name on an action table. Handlers read
 * payload fields through member, treat blank values by Python-like truth and fall back to
 * defaults, and refuse bad input with UserError.
 */
#include "desk/server/control_actions.h"

#include <algorithm>
#include <limits>

#include "common/text.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/automation/job_rules.h"
#include "desk/core/config.h"
#include "desk/core/context.h"
#include "desk/core/user_error.h"

namespace tav {
namespace {

// Python-like truth of a payload value: null, false, 0, "" and empty containers are false.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // Numbers are compared as doubles, so 0, 0.0 and -0.0 are all false.
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// The last `count` items of a list (or of an object's values), oldest first.
Json last_items(const Json& items, std::size_t count) {
  Json out = Json::array();
  if (!items.is_array() && !items.is_object()) return out;
  // For example, 25 items with a count of 10 skip the first 15; when there are no more items than
  // count, all are kept.
  const std::size_t skip = items.size() > count ? items.size() - count : 0;
  std::size_t index = 0;
  for (const auto& item : items) {
    if (index++ >= skip) out.push_back(item);
  }
  return out;
}

Json get_status(const ControlActionDeps& d) {
  const WorkbenchState& state = d.ctx.state;
  long long schedulable = 0;
  long long total_limit = 0;
  for (const auto& view : d.accounts.control_records()) {
    // Disabled accounts add neither a limit nor a schedulable count; an enabled account with
    // nothing remaining still adds its limit.
    if (!view["enabled"].get<bool>()) continue;
    total_limit += view["daily_limit"].get<long long>();
    if (view["remaining"].get<long long>() > 0) ++schedulable;
  }
  long long saved = 0;
  for (const auto& video : state.videos) {
    // A video counts as saved only when saved_at is truthy, so an empty string or 0 does not
    // count.
    if (truthy(member(video, "saved_at"))) ++saved;
  }
  Json out = Json::object();
  out["app"] = APP_NAME;
  out["version"] = APP_VERSION;
  out["running"] = true;
  out["accounts"] = state.accounts.size();
  out["schedulable_accounts"] = schedulable;
  out["total_daily_limit"] = total_limit;
  out["today_success"] = d.accounts._today_video_count();
  out["running_tasks"] = state.scheduler_running_count;
  out["videos"] = state.videos.size();
  out["saved_videos"] = saved;
  out["browser_kind"] = d.browsers.kind();
  out["browser_ready"] = d.browsers.browser_ready();
  // Null when no access has been recorded.
  out["last_codex_access"] = state.last_codex_access ? Json(*state.last_codex_access) : Json();
  out["download_jobs"] = last_items(state.download_jobs, 10);
  out["project_running"] = state.project_running;
  Json jobs = Json::array();
  // Only the newest 20 project jobs are sent, each converted to its control record.
  for (const auto& job : last_items(state.project_jobs, 20)) jobs.push_back(_project_job_record(job));
  out["project_jobs"] = std::move(jobs);
  return out;
}

Json create_account(const ControlActionDeps& d, const Json& payload) {
  const Json& name = member(payload, "name");
  // A blank or missing name takes the registry's next name; a non-string name is used as its text.
  const std::string chosen = truthy(name) ? value_text(name) : d.accounts.next_account_name();
  return Json{{"account", d.accounts._account_control_record(d.accounts.create_account(chosen))}};
}

Json launch_account(const ControlActionDeps& d, const Json& payload) {
  const Json account = d.accounts._find_account(account_selector(payload));
  const Json& given = member(payload, "url");
  std::string url = truthy(given) ? trim(value_text(given)) : std::string();
  if (url.empty()) url = d.browsers.sites().domestic_url;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw UserError("网址必须以 http:// 或 https:// 开头");
  }
  d.browsers.launch_account(account, url);
  Json out = Json::object();
  out["launched"] = true;
  out["account"] = member(account, "name");
  out["url"] = url;
  return out;
}

Json set_account_quota(const ControlActionDeps& d, const Json& payload) {
  const Json account = d.accounts._find_account(account_selector(payload));
  const Json& raw = member(payload, "daily_limit");
  std::optional<long long> limit;
  if (raw.is_number_unsigned() && raw.get<std::uint64_t>() > static_cast<std::uint64_t>(MAX_DAILY_LIMIT)) {
    limit = MAX_DAILY_LIMIT;  // beyond long long it would wrap negative
  } else {
    limit = loose_int(raw);
  }
  // Refused only when loose_int cannot read the value; a readable value outside 0..9999, such as
  // -5, is clamped to 0 instead.
  if (!limit) throw UserError("daily_limit 必须是 0 到 9999 的整数");
  const std::string id = text_or_empty(member(account, "id"));
  d.accounts.set_account_quota(id, std::clamp<long long>(*limit, 0, MAX_DAILY_LIMIT),
                               boolean_value(member(payload, "enabled"), true));
  // The account is looked up again by id so that the answer shows the quota just set.
  return Json{{"account", d.accounts._account_control_record(d.accounts._find_account(id))}};
}

Json open_ui(const ControlActionDeps& d, const Json& payload) {
  if (d.show_from_tray) d.show_from_tray();
  // The workbench is shown unless taskbar is given as false; each callback is skipped when it is
  // unset.
  if (boolean_value(member(payload, "taskbar"), true) && d.show_workbench) d.show_workbench();
  return Json{{"opened", true}};
}

}  // namespace

Json account_selector(const Json& payload) {
  for (const char* key : {"account", "account_id", "account_name"}) {
    const Json& value = member(payload, key);
    // A non-string selector, such as the number 7, is passed on as its text.
    if (truthy(value)) return value.is_string() ? value : Json(value_text(value));
  }
  // Returned when all three keys are blank.
  return Json("");
}

void register_control_actions(ActionTable& table, const ControlActionDeps& deps) {
  // Each lambda holds its own copy of deps, so the objects referenced in it must outlive the
  // table.
  table.add("get_status", [deps](const Json&) { return get_status(deps); });
  table.add("list_accounts", [deps](const Json&) { return Json{{"accounts", deps.accounts.control_records()}}; });
  table.add("create_account", [deps](const Json& payload) { return create_account(deps, payload); });
  table.add("launch_account", [deps](const Json& payload) { return launch_account(deps, payload); });
  table.add("set_account_quota", [deps](const Json& payload) { return set_account_quota(deps, payload); });
  table.add("open_ui", [deps](const Json& payload) { return open_ui(deps, payload); });
}

}  // namespace tav
