#pragma once
// The scheduler page as values: what the user edits (rows, slider, checkbox, entry, task box),
// the totals computed from them, and the log. The Qt page draws view() and forwards edits to
// Scheduler; it keeps no state of its own.
#include <functional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/scheduler/scheduler_settings.h"

namespace tav {

inline constexpr const char* SCHEDULER_LOG_INITIAL = "等待开始运行……";
inline constexpr const char* SCHEDULER_NO_ACCOUNTS = "暂无账号，请先在主界面新建账号。";
inline constexpr long long SCHEDULER_LIMIT_MAX = 9999;  // the spin box range

// What an account's chip says; the page draws each tone in its colours (desk/ui/palette.h).
enum class ChipTone { available, used_up, disabled };

struct SchedulerChip {
  std::string text;
  ChipTone tone = ChipTone::disabled;
};

// "可用" when enabled with quota left, "已达上限" when enabled and used up, "已停用" otherwise.
SchedulerChip scheduler_chip(bool enabled, long long today, long long limit);
bool schedulable(bool enabled, long long today, long long limit);

// The spin box text as a limit: a whole number in 0..9999; anything unreadable is 0.
long long row_limit_value(const std::string& text);

// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct SchedulerRow {
  Json account;            // the account record
  std::string limit_text;  // the spin box content
  bool enabled = true;
  // From the last totals update:
  long long today = 0;
  std::string today_label;  // "{today} / {limit}"
  SchedulerChip chip;
};

struct SchedulerRowView {
  std::string account_id;
  std::string name;  // "未命名账号" when empty
  std::string type;  // "普通账号"
  long long limit = 0;
  std::string today_label;
  SchedulerChip chip;
  bool enabled = true;
};

struct SchedulerPageView {
  // Counter cards.
  std::string current_tasks = "0 / 0";
  std::string schedulable_accounts = "0";
  std::string today_success = "0";
  std::string running_tasks = "0";
  // Concurrency card.
  long long slider_min = 0;
  long long slider_max = 1;
  long long slider_value = 1;
  bool slider_enabled = true;
  std::string slider_value_text = "1";
  std::string slider_max_text = "最高 0";
  bool auto_assign = true;
  // Target and task cards.
  std::string target_text;
  std::string tasks_text;
  // Account card; `placeholder` is non-empty exactly when there are no rows.
  std::string selected_text = "已选择 0 个";
  std::vector<SchedulerRowView> rows;
  std::string placeholder;
  // Log card.
  std::string log_text = SCHEDULER_LOG_INITIAL;
  bool log_error = false;  // the last write reported a failure
};

class SchedulerPage {
 public:
  bool exists() const { return built_; }
  // The page is built once with the stored values; rows arrive with the first refresh.
  void build(const SchedulerSettings& stored);

  // True while the view rebuilds its widgets: edits then neither update totals nor save.
  bool rendering() const { return rendering_; }
  void set_rendering(bool on) { rendering_ = on; }

  void set_rows(std::vector<SchedulerRow> rows) { rows_ = std::move(rows); }
  const std::vector<SchedulerRow>& rows() const { return rows_; }
  SchedulerRow* row(const std::string& account_id);

  long long concurrency() const { return concurrency_; }
  void set_concurrency(long long value);
  bool auto_assign() const { return auto_assign_; }
  void set_auto_assign(bool on) { auto_assign_ = on; }
  const std::string& target_text() const { return target_text_; }
  void set_target_text(std::string text) { target_text_ = std::move(text); }
  const std::string& tasks_text() const { return tasks_text_; }
  void set_tasks_text(std::string text) { tasks_text_ = std::move(text); }

  // Recomputes row labels and chips, counters and the slider range (clamping its value).
  void update_totals(const std::function<long long(const std::string&)>& today_of, long long today_all,
                     long long running);

  // The task box lines, trimmed, empty ones dropped.
  std::vector<std::string> tasks() const;
  // The members a page save merges into scheduler_settings.json.
  Json saved_members() const;

  void write_log(const std::string& text, bool error);

  SchedulerPageView view() const;

 private:
  bool built_ = false;
  bool rendering_ = false;
  std::vector<SchedulerRow> rows_;
  long long concurrency_ = 1;
  long long slider_min_ = 0;
  long long slider_max_ = 1;
  bool slider_enabled_ = true;
  long long total_limit_ = 0;
  bool auto_assign_ = true;
  std::string target_text_;
  std::string tasks_text_;
  std::string current_tasks_ = "0 / 0";
  long long schedulable_ = 0;
  long long today_all_ = 0;
  long long running_ = 0;
  std::string log_text_ = SCHEDULER_LOG_INITIAL;
  bool log_error_ = false;
};

}  // namespace tav
