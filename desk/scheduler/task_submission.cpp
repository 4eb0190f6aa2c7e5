// Scheduler::submit_tasks_from_control: the quota plan for the control API.
#include <algorithm>
#include <set>

#include "common/text.h"
#include "common/truthy.h"
#include "desk/core/user_error.h"
#include "desk/scheduler/scheduler.h"
#include "desk/scheduler/scheduler_settings.h"

namespace tav {

namespace {

// What a fallback chain skips: absent, null, false, 0, "" and empty containers.
bool blank(const Json& value) { return !truthy(value); }

// The payload's target wins over the stored one, and the domestic URL is used only when both are
// blank. The chosen value is converted to text and then trimmed.
std::string effective_target(const Json& payload, const Json& stored, const std::string& domestic) {
  // A text of blanks was given all the same: trimmed to nothing it has no scheme and is refused.
  for (const Json* value : {&member(payload, "target_page"), &member(stored, "target_page")}) {
    if (!blank(*value)) return trim(value_text(*value));
  }
  return trim(domestic);
}

// Concurrency comes from the payload, else from storage, else 1, and is clamped to 1..pairs. For
// example, a wanted 8 with 3 assigned pairs gives 3, and zero pairs still give 1.
long long effective_concurrency(const Json& payload, const Json& stored, std::size_t pairs) {
  const Json* raw = &member(payload, "concurrency");
  if (blank(*raw)) raw = &member(stored, "concurrency");
  // A non-blank value that loose_int cannot read falls back to 1.
  const long long wanted = blank(*raw) ? 1 : loose_int(*raw).value_or(1);
  return std::clamp<long long>(wanted, 1, std::max<long long>(1, static_cast<long long>(pairs)));
}

// A selector element: texts and numbers as text; anything else counts as missing.
std::string selector_text(const Json& value) {
  if (value.is_string() || value.is_number()) return value_text(value);
  return {};
}

}  // namespace

Json Scheduler::submit_tasks_from_control(const Json& raw_payload) {
  // A non-object payload is treated as empty and is then refused for having no tasks.
  const Json payload = raw_payload.is_object() ? raw_payload : Json::object();
  const Json& stored = settings_.values();

  const std::vector<std::string> tasks = tasks_from_json(member(payload, "tasks"));
  if (tasks.empty()) throw UserError("至少需要一个任务");

  const std::string target = effective_target(payload, stored, domestic_url());
  if (!has_http_scheme(target)) throw UserError("目标页面必须以 http:// 或 https:// 开头");

  const Json& selectors = member(payload, "accounts");
  // A missing, non-array or empty accounts list leaves every account eligible.
  const bool restricted = selectors.is_array() && !selectors.empty();
  std::set<std::string> selected;
  if (restricted) {
    // Each selector is mapped to an account id through find_account; duplicate selectors collapse
    // in the set.
    for (const auto& selector : selectors)
      selected.insert(account_id(accounts_.find_account(selector_text(selector))));
  }

  std::vector<PlanCandidate> candidates;
  for (const auto& account : accounts_.records()) {
    if (!account.is_object()) continue;
    const std::string id = account_id(account);
    if (restricted && !selected.count(id)) continue;
    const AccountQuota quota = accounts_.quota_for_account(id);
    // Remaining is the limit minus today's count, floored at 0. For example, limit 5 with 7 done
    // gives 0, so the account is left out.
    const long long remaining = std::max<long long>(0, quota.limit - accounts_.today_video_count(id));
    if (quota.enabled && remaining > 0) candidates.push_back({account, remaining});
  }
  if (candidates.empty()) throw UserError("没有可调度账号，请先启用账号并设置每日上限");

  const std::vector<PlanPair> pairs = run_quota_plan(std::move(candidates), tasks);
  // Computed after planning because it is capped by the number of pairs the plan produced.
  const long long concurrency = effective_concurrency(payload, stored, pairs.size());
  const bool launch = boolean_value(member(payload, "launch_accounts"), true);

  LaunchReport report;
  // Without a launch the report stays empty, so no accounts are listed as launched and no errors
  // are reported.
  if (launch) report = launch_pairs(pairs, target);

  Json members = Json::object();
  members["tasks"] = join_lines(tasks);
  members["target_page"] = target;
  members["concurrency"] = concurrency;
  members["last_control_run"] = ctx_.clock.local_time_text();
  // Only tasks, target, concurrency and the run time are merged; auto_assign and the quotas in the
  // stored settings are left as they are.
  settings_.merge(members);

  long long running = 0;
  if (launch) {
    std::set<std::string> started;
    for (const auto& account : report.launched) started.insert(account_id(account));
    long long started_pairs = 0;
    for (const auto& pair : pairs) started_pairs += started.count(account_id(pair.account)) ? 1 : 0;
    // Counts only the pairs whose account actually started, capped at concurrency. For example, 5
    // pairs with 4 on started accounts and concurrency 2 give 2.
    running = std::min(started_pairs, concurrency);
  }
  running_tasks_ = static_cast<int>(running);

  // The page's fields and log are updated only once it has been built; the status line and the
  // change signal go out either way.
  if (page_.exists()) {
    page_.set_tasks_text(join_lines(tasks));
    page_.set_target_text(target);
    page_.set_concurrency(concurrency);
    update_scheduler_totals();
    std::vector<std::string> lines{"Codex 已分配 " + std::to_string(pairs.size()) + " 个任务。"};
    for (auto& line : plan_lines(pairs)) lines.push_back(std::move(line));
    scheduler_log_write(join_lines(lines));
  }
  ctx_.set_status("Codex 已分配 " + std::to_string(pairs.size()) + " 个任务");
  changed();

  Json launched = Json::array();
  for (const auto& account : report.launched) launched.push_back(account_name(account));
  Json errors = Json::array();
  for (const auto& failure : report.failures)
    errors.push_back(Json{{"account", failure.account}, {"error", failure.error}});
  Json assignments = Json::array();
  for (const auto& pair : pairs)
    assignments.push_back(Json{{"account", account_name(pair.account)}, {"task", pair.task}});

  Json result = Json::object();
  result["submitted"] = tasks.size();
  result["assigned"] = pairs.size();
  // The tasks the plan could not place; for example, 5 submitted and 3 assigned give 2.
  result["unassigned"] = tasks.size() - pairs.size();
  result["concurrency"] = concurrency;
  result["launched_accounts"] = std::move(launched);
  result["launch_errors"] = std::move(errors);
  result["assignments"] = std::move(assignments);
  result["note"] =
      launch ? "任务已分配并打开豆包页面；网页内自动输入与点击生成尚未启用。" : "任务已保存但未启动账号窗口。";
  return result;
}

}  // namespace tav
