#pragma once
// The scheduler: the page's values and totals, its saves and log, start and stop of a planned
// run, and the same plan for the control API. UI thread only; message boxes, the log and
// redraws reach the window through the Listener.
//
// The Qt page is a view of page_view(): it calls build_page() once, forwards every edit, redraws
// after each call, and on accounts_changed / scheduler_changed (and when shown) calls
// refresh_scheduler_accounts() and redraws. While it sets its own widgets it wraps that in
// set_rendering(true/false) so their change signals are muted.
#include <functional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/accounts/scheduler_settings_store.h"
#include "desk/core/context.h"
#include "desk/core/record_seam.h"
#include "desk/scheduler/quota_plan.h"
#include "desk/scheduler/scheduler_page.h"

namespace tav {

enum class StartOutcome {
  OpenedWorkbench,  // the page did not exist yet: only the workbench window was asked for
  NoTasks,
  BadTarget,
  NoCandidates,
  Started,
};

struct LaunchFailure {
  std::string account;  // the account's name
  std::string error;
};

// Browsers started for a plan: each account once, in the order of its first pair.
struct LaunchReport {
  std::vector<Json> launched;  // account records
  std::vector<LaunchFailure> failures;
};

class Scheduler : public SchedulerLog {
 public:
  Scheduler(Context& ctx, AccountRegistry& accounts, BrowserLauncher& browsers, SchedulerSettingsStore& settings)
      : ctx_(ctx), accounts_(accounts), browsers_(browsers), settings_(settings) {}

  // Asked for by start_scheduler before the page exists (the window side opens the workbench).
  void set_open_workbench(std::function<void()> open) { open_workbench_ = std::move(open); }

  const SchedulerPage& page() const { return page_; }
  SchedulerPageView page_view() const { return page_.view(); }

  // The core half of _build_scheduler_page: the page takes the stored values and its rows.
  void build_page();
  // Rebuilds the rows from the registry and the stored quotas, then the totals.
  // Nothing while the page does not exist. Announces nothing: callers redraw afterwards.
  void refresh_scheduler_accounts();
  // Nothing while the page does not exist.
  void update_scheduler_totals();
  // Merges the page's values into scheduler_settings.json; nothing while the page does not exist.
  void save_scheduler_settings();
  // Replaces the log; dropped while the page does not exist. The activity history keeps every
  // message, the page or not.
  void scheduler_log_write(const std::string& text, bool error = false) override;

  // Edits forwarded by the page; ignored while the page is missing or rendering.
  void edit_row_limit(const std::string& account_id, const std::string& text);
  void edit_row_enabled(const std::string& account_id, bool enabled);
  void edit_auto_assign(bool on);
  void edit_tasks(const std::string& text);
  void edit_target(const std::string& text);  // typing: kept, not saved
  void leave_target();                        // focus left the entry: saved
  void edit_concurrency(long long value);
  void set_rendering(bool on) { page_.set_rendering(on); }
  // "清空": the history list starts again and the log says so.
  void clear_log();

  StartOutcome start_scheduler();
  void stop_scheduler();

  // The control action submit_tasks; throws UserError for bad input before anything happens.
  Json submit_tasks_from_control(const Json& payload);

  // The number of tasks running now: set by a planned run and by the project launcher, cleared
  // by a stop and by the extension's reports. Shown on the page and in the status.
  int running_tasks() const { return running_tasks_; }
  // A change shows on the page at once.
  void set_running_tasks(int count);

 private:
  LaunchReport launch_pairs(const std::vector<PlanPair>& pairs, const std::string& target);
  std::vector<PlanCandidate> candidates_from_rows() const;
  std::string domestic_url() const;
  void changed();

  friend struct testing::RecordSeam;

  Context& ctx_;
  AccountRegistry& accounts_;
  BrowserLauncher& browsers_;
  SchedulerSettingsStore& settings_;
  SchedulerPage page_;
  std::function<void()> open_workbench_;
  int running_tasks_ = 0;
};

}  // namespace tav
