/*
 * Keeps the scheduler page's editable values and its derived totals as plain data. build seeds the
 * edited fields once from stored settings, set_rows supplies the account rows, and update_totals
 * turns each row's limit text plus a per-account today count into labels, chips, counters and the
 * slider range. view copies all of this into a SchedulerPageView for drawing, and saved_members
 * gives what a page save stores.
 */
#include "desk/scheduler/scheduler_page.h"

#include <algorithm>

#include "common/text.h"
#include "desk/scheduler/quota_plan.h"

namespace tav {

// Today's count must be strictly below the limit, so a limit of 0 never makes an account
// schedulable.
bool schedulable(bool enabled, long long today, long long limit) { return enabled && today < limit; }

SchedulerChip scheduler_chip(bool enabled, long long today, long long limit) {
  if (!enabled) return {"已停用", ChipTone::disabled};
  if (today < limit) return {"可用", ChipTone::available};
  return {"已达上限", ChipTone::used_up};
}

// Unreadable text gives 0, and a parsed value is clamped to 0..9999, so " 12000 " becomes 9999.
long long row_limit_value(const std::string& text) {
  const auto value = parse_int_text(trim(text));
  if (!value) return 0;
  return std::clamp<long long>(*value, 0, SCHEDULER_LIMIT_MAX);
}

void SchedulerPage::build(const SchedulerSettings& stored) {
  // A second build keeps whatever was edited since the first one instead of resetting it from
  // storage.
  if (built_) return;
  built_ = true;
  // A stored concurrency of 0 or less starts the slider at 1.
  concurrency_ = stored.concurrency > 0 ? stored.concurrency : 1;
  auto_assign_ = stored.auto_assign;
  target_text_ = stored.target_page;
  tasks_text_ = stored.tasks;
}

SchedulerRow* SchedulerPage::row(const std::string& account_id) {
  for (auto& r : rows_) {
    // Qualified because the parameter named account_id hides the free function.
    if (tav::account_id(r.account) == account_id) return &r;
  }
  return nullptr;
}

// Clamped to the range from the last update_totals; before any update that range is 0..1.
void SchedulerPage::set_concurrency(long long value) { concurrency_ = std::clamp(value, slider_min_, slider_max_); }

void SchedulerPage::update_totals(const std::function<long long(const std::string&)>& today_of, long long today_all,
                                  long long running) {
  long long total_limit = 0;
  long long schedulable_count = 0;
  for (auto& r : rows_) {
    const long long limit = row_limit_value(r.limit_text);
    r.today = today_of(account_id(r.account));
    r.today_label = std::to_string(r.today) + " / " + std::to_string(limit);
    r.chip = scheduler_chip(r.enabled, r.today, limit);
    if (schedulable(r.enabled, r.today, limit)) ++schedulable_count;
    // The full limits of enabled rows, not what remains of them today.
    if (r.enabled) total_limit += limit;
  }
  total_limit_ = total_limit;
  schedulable_ = schedulable_count;
  today_all_ = today_all;
  running_ = running;
  // For example, 3 task lines against enabled limits of 5 and 4 give "3 / 9".
  current_tasks_ = std::to_string(tasks().size()) + " / " + std::to_string(total_limit);

  if (total_limit > 0) {
    slider_min_ = 1;
    slider_max_ = total_limit;
    slider_enabled_ = true;
    // A concurrency left at 0 by an earlier empty update comes back as 1, and a value above the
    // new total is cut down to it.
    concurrency_ = std::clamp<long long>(concurrency_ > 0 ? concurrency_ : 1, 1, total_limit);
  } else {
    slider_min_ = 0;
    slider_max_ = 0;
    slider_enabled_ = false;
    // With no enabled limit the slider is off and concurrency is 0, which saved_members then
    // stores as is.
    concurrency_ = 0;
  }
}

std::vector<std::string> SchedulerPage::tasks() const { return tasks_from_text(tasks_text_); }

Json SchedulerPage::saved_members() const {
  Json quotas = Json::object();
  for (const auto& r : rows_) {
    quotas[account_id(r.account)] = Json{{"limit", row_limit_value(r.limit_text)}, {"enabled", r.enabled}};
  }
  Json members = Json::object();
  members["quotas"] = std::move(quotas);
  members["concurrency"] = concurrency_;
  members["auto_assign"] = auto_assign_;
  members["target_page"] = trim(target_text_);
  // Only trailing whitespace is cut, so blank lines inside the task text are kept.
  members["tasks"] = trim_right(tasks_text_);
  return members;
}

void SchedulerPage::write_log(const std::string& text, bool error) {
  log_text_ = text;
  log_error_ = error;
}

SchedulerPageView SchedulerPage::view() const {
  SchedulerPageView v;
  v.current_tasks = current_tasks_;
  v.schedulable_accounts = std::to_string(schedulable_);
  v.today_success = std::to_string(today_all_);
  v.running_tasks = std::to_string(running_);
  v.slider_min = slider_min_;
  v.slider_max = slider_max_;
  v.slider_value = concurrency_;
  v.slider_enabled = slider_enabled_;
  v.slider_value_text = std::to_string(concurrency_);
  v.slider_max_text = "最高 " + std::to_string(total_limit_);
  v.auto_assign = auto_assign_;
  v.target_text = target_text_;
  v.tasks_text = tasks_text_;
  // Counts every enabled row, including those whose chip says the limit is reached.
  long long ticked = 0;
  for (const auto& r : rows_) {
    if (r.enabled) ++ticked;
    SchedulerRowView rv;
    rv.account_id = account_id(r.account);
    rv.name = account_name(r.account);
    if (rv.name.empty()) rv.name = "未命名账号";
    rv.type = "普通账号";
    // Read again from the current text, so it can differ from the limit in today_label if the text
    // changed after the last update_totals.
    rv.limit = row_limit_value(r.limit_text);
    rv.today_label = r.today_label;
    rv.chip = r.chip;
    rv.enabled = r.enabled;
    v.rows.push_back(std::move(rv));
  }
  v.selected_text = "已选择 " + std::to_string(ticked) + " 个";
  if (rows_.empty()) v.placeholder = SCHEDULER_NO_ACCOUNTS;
  v.log_text = log_text_;
  v.log_error = log_error_;
  return v;
}

}  // namespace tav
