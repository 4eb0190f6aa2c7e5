/*
 * Keeps the scheduler page in step with the account registry and the stored settings, and runs a
 * planned start. Tasks are read from the page and matched to enabled accounts with quota left by
 * run_quota_plan. One browser per account is then opened at the target page. Each page edit
 * updates its row or field, recomputes the totals and merges the page's values into the settings
 * store. While the rendering flag is set, edits are ignored. Log text always goes into the
 * activity history, but reaches the page log only once the page exists.
 */
#include "desk/scheduler/scheduler.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/text.h"
#include "desk/core/user_error.h"
#include "desk/scheduler/scheduler_settings.h"

namespace tav {

namespace {

constexpr const char* kStartClosing = "任务已分配并打开豆包页面；生成结果会按账号汇总到“视频汇总与保存”。";
constexpr const char* kStopLog = "已停止本轮任务队列。已打开的账号浏览器不会被强制关闭。";

}  // namespace

std::string Scheduler::domestic_url() const { return browsers_.sites().domestic_url; }

void Scheduler::changed() { ctx_.listener.scheduler_changed(); }

void Scheduler::build_page() {
  if (page_.exists()) return;
  page_.build(read_scheduler_settings(settings_.values()));
  refresh_scheduler_accounts();
}

void Scheduler::refresh_scheduler_accounts() {
  if (!page_.exists()) return;
  // The previous flag is restored rather than cleared, so a refresh inside another rendering pass
  // leaves rendering on; while it is on, edit_* calls made as rows are replaced change nothing.
  const bool was_rendering = page_.rendering();
  page_.set_rendering(true);
  std::vector<SchedulerRow> rows;
  for (const auto& account : accounts_.records()) {
    if (!account.is_object()) continue;
    const AccountQuota quota = accounts_.quota_for_account(account_id(account));
    SchedulerRow row;
    row.account = account;
    // A stored limit outside 0..SCHEDULER_LIMIT_MAX is shown clamped: -5 shows as 0.
    row.limit_text = std::to_string(std::clamp<long long>(quota.limit, 0, SCHEDULER_LIMIT_MAX));
    row.enabled = quota.enabled;
    rows.push_back(std::move(row));
  }
  page_.set_rows(std::move(rows));
  page_.set_rendering(was_rendering);
  update_scheduler_totals();
}

void Scheduler::update_scheduler_totals() {
  if (!page_.exists()) return;
  // The page gets a per-account count lookup and the overall count for today, plus the running
  // count.
  page_.update_totals([this](const std::string& id) { return accounts_.today_video_count(id); },
                      accounts_.today_video_count(), running_tasks_);
}

void Scheduler::save_scheduler_settings() {
  if (!page_.exists()) return;
  settings_.merge(page_.saved_members());
}

void Scheduler::scheduler_log_write(const std::string& text, bool error) {
  ActivityEntry entry;
  entry.failure = error;
  entry.text = text;
  ctx_.record_activity(std::move(entry));
  if (!page_.exists()) return;
  page_.write_log(text, error);
  ctx_.listener.scheduler_log_changed();
}

void Scheduler::set_running_tasks(int count) {
  // An unchanged count returns early, so no redraw is announced.
  if (count == running_tasks_) return;
  running_tasks_ = count;
  if (!page_.exists()) return;
  update_scheduler_totals();
  changed();
}

// --- edits from the page ---

void Scheduler::edit_row_limit(const std::string& account_id, const std::string& text) {
  if (!page_.exists() || page_.rendering()) return;
  // An id with no row skips the update, but totals and the save still run.
  if (SchedulerRow* row = page_.row(account_id)) row->limit_text = text;
  update_scheduler_totals();
  save_scheduler_settings();
}

void Scheduler::edit_row_enabled(const std::string& account_id, bool enabled) {
  if (!page_.exists() || page_.rendering()) return;
  if (SchedulerRow* row = page_.row(account_id)) row->enabled = enabled;
  update_scheduler_totals();
  save_scheduler_settings();
}

void Scheduler::edit_auto_assign(bool on) {
  if (!page_.exists() || page_.rendering()) return;
  page_.set_auto_assign(on);
  update_scheduler_totals();
  save_scheduler_settings();
}

void Scheduler::edit_tasks(const std::string& text) {
  if (!page_.exists() || page_.rendering()) return;
  page_.set_tasks_text(text);
  update_scheduler_totals();
  save_scheduler_settings();
}

void Scheduler::edit_target(const std::string& text) {
  if (!page_.exists() || page_.rendering()) return;
  // Typing only stores the text; the settings are written once, by leave_target when focus leaves
  // the entry.
  page_.set_target_text(text);
}

void Scheduler::leave_target() {
  if (!page_.exists() || page_.rendering()) return;
  save_scheduler_settings();
}

void Scheduler::edit_concurrency(long long value) {
  if (!page_.exists() || page_.rendering()) return;
  page_.set_concurrency(value);
  save_scheduler_settings();
}

void Scheduler::clear_log() {
  // The history may be absent; the log message is still written.
  if (ctx_.activity) ctx_.activity->clear();
  scheduler_log_write("运行记录已清空。");
}

// --- planning and launching ---

std::vector<PlanCandidate> Scheduler::candidates_from_rows() const {
  std::vector<PlanCandidate> candidates;
  for (const auto& row : page_.rows()) {
    const long long limit = row_limit_value(row.limit_text);
    // Remaining is the limit minus today's successes, floored at 0: a limit of 5 with 3 done gives
    // 2; a limit of 2 with 3 done gives 0, and the row is left out.
    const long long remaining = std::max<long long>(0, limit - accounts_.today_video_count(account_id(row.account)));
    if (row.enabled && remaining > 0) candidates.push_back({row.account, remaining});
  }
  return candidates;
}

LaunchReport Scheduler::launch_pairs(const std::vector<PlanPair>& pairs, const std::string& target) {
  LaunchReport report;
  std::set<std::string> tried;
  for (const auto& pair : pairs) {
    // Round robin repeats accounts, and the id is inserted before the launch, so each account is
    // tried once, even when its first launch failed.
    if (!tried.insert(account_id(pair.account)).second) continue;
    // Browser and system failures belong to one account; anything else ends the run.
    try {
      browsers_.launch_account(pair.account, target);
      report.launched.push_back(pair.account);
    } catch (const UserError& e) {
      ctx_.diag().caught("scheduler: launching " + account_name(pair.account), e);
      report.failures.push_back({account_name(pair.account), e.what()});
    } catch (const std::system_error& e) {
      ctx_.diag().caught("scheduler: launching " + account_name(pair.account), e, DiagnosticLevel::error);
      report.failures.push_back({account_name(pair.account), e.what()});
    }
  }
  return report;
}

StartOutcome Scheduler::start_scheduler() {
  if (!page_.exists()) {
    if (open_workbench_) open_workbench_();
    return StartOutcome::OpenedWorkbench;
  }
  // Saved first, so the page's values are stored even when a check below stops the run.
  save_scheduler_settings();

  const std::vector<std::string> tasks = page_.tasks();
  if (tasks.empty()) {
    ctx_.listener.show_message("请输入任务", "请先输入至少一个任务，每行一个。", MessageKind::info);
    return StartOutcome::NoTasks;
  }
  std::string target = trim(page_.target_text());
  // An empty target falls back to the domestic site address, which must still pass the http(s)
  // check.
  if (target.empty()) target = domestic_url();
  if (!has_http_scheme(target)) {
    ctx_.listener.show_message("目标页面不正确", "目标页面需要填写 http:// 或 https:// 开头的网址，也可以留空。",
                               MessageKind::warning);
    return StartOutcome::BadTarget;
  }
  std::vector<PlanCandidate> candidates = candidates_from_rows();
  if (candidates.empty()) {
    ctx_.listener.show_message("没有可调度账号", "请启用账号并设置大于今日成功数的每日上限。", MessageKind::info);
    return StartOutcome::NoCandidates;
  }

  const std::vector<PlanPair> pairs = run_quota_plan(std::move(candidates), tasks);
  const LaunchReport report = launch_pairs(pairs, target);

  const long long concurrency = std::max<long long>(1, page_.concurrency());
  // The planned task count is capped by the concurrency: 7 pairs at concurrency 3 give 3, and a
  // concurrency below 1 counts as 1. The count is set directly, and changed() below announces it.
  running_tasks_ = static_cast<int>(std::min<long long>(static_cast<long long>(pairs.size()), concurrency));
  update_scheduler_totals();

  std::vector<std::string> lines;
  lines.push_back("已建立 " + std::to_string(pairs.size()) + " 个任务，启动 " + std::to_string(report.launched.size()) +
                  " 个账号窗口。");
  lines.push_back("并发数：" + std::to_string(concurrency));
  for (auto& line : plan_lines(pairs)) lines.push_back(std::move(line));
  // Tasks beyond the summed quota are reported as unassigned: 10 tasks and 6 pairs give 4.
  if (tasks.size() > pairs.size()) {
    lines.push_back("另有 " + std::to_string(tasks.size() - pairs.size()) + " 个任务因今日额度不足未分配。");
  }
  if (!report.failures.empty()) {
    std::string failed = "启动失败：";
    for (std::size_t i = 0; i < report.failures.size(); ++i) {
      if (i) failed += "；";
      failed += report.failures[i].account + "：" + report.failures[i].error;
    }
    lines.push_back(failed);
  }
  lines.push_back(kStartClosing);
  scheduler_log_write(join_lines(lines));
  ctx_.set_status("任务栏已分配 " + std::to_string(pairs.size()) + " 个任务");
  changed();
  return StartOutcome::Started;
}

void Scheduler::stop_scheduler() {
  // Only the count, the log and the status change; no browser is touched.
  running_tasks_ = 0;
  update_scheduler_totals();
  scheduler_log_write(kStopLog);
  ctx_.set_status("任务队列已停止");
  changed();
}

}  // namespace tav
