#pragma once
// The automation's work on the job list (JobStore): starting a project (with the guard against feeding a group twice),
// the parallel launcher, the stop, and the control actions over jobs. UI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json_store.h"
#include "desk/automation/job_activity.h"
#include "desk/automation/start_request.h"
#include "desk/core/context.h"
#include "desk/core/ports.h"

namespace tav {

class AccountRegistry;
class ActionTable;
class BrowserLauncher;
class JobFilesDirectory;
class JobStore;
class ProjectStore;
class Scheduler;

inline constexpr std::int64_t FIRST_TICK_DELAY_MS = 100;
inline constexpr std::int64_t TICK_PERIOD_MS = 1000;
// A launched job whose account's extension has not reached the desk by then fails, freeing the
// account, so that "重新生成" is offered.
inline constexpr std::int64_t LAUNCH_CONNECT_TIMEOUT_MS = 60000;
inline constexpr const char* EXTENSION_FAILURE_REASON = "EXTENSION_NOT_CONNECTED_WITHIN_60_SECONDS";

struct GuardDecision {
  bool allowed = true;
  std::string retry_of;  // the job this start repeats; "" when none
  std::string reason;    // why it was refused
};

class JobQueue {
 public:
  JobQueue(Context& ctx, JobStore& store, AccountRegistry& accounts, BrowserLauncher& browsers, ProjectStore& projects,
           Scheduler& scheduler, JobFilesDirectory& files);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Real start or dry run. Throws UserError and creates nothing on refusal.
  StartResult start(const StartRequest& request);
  GuardDecision group_duplicate_guard(const std::string& project_id, const Json& group) const;

  // One launcher tick.
  void launch_next_project_job();
  // A launcher tick `ms` from now.
  void schedule_tick(std::int64_t ms);

  Json stop_project_automation();
  // `running` and the control records of the newest 100 jobs, oldest first.
  Json list_project_jobs() const;
  void register_actions(ActionTable& actions);

  // Redraws the views that show jobs; the history notes what changed since the last call.
  void refresh_project_status();
  // A freshly loaded job list: what the history compares later changes with.
  void baseline_activity();
  // Writes project_jobs.json; throws the system's failure.
  void save_jobs();
  // Writes and refreshes from a timer: a failed write is shown in the status line, not thrown.
  void save_and_refresh_quietly();
  // Hands the request threads a fresh copy of the jobs' files (after jobs were added or reloaded).
  void publish_files();

  bool any_queued() const;
  bool any_in_flight() const;
  // The job with this id and account: its place in the store's records, or the record.
  std::optional<std::size_t> job_index(const std::string& job_id, const std::string& account_id) const;
  const Json* find_job(const std::string& job_id, const std::string& account_id) const;

 private:
  struct Plan;
  Json build_job(const Plan& plan, const Json& group, const Json& account, const std::string& status,
                 const std::string& message, const std::string& retry_of) const;
  StartResult start_result(const Plan& plan, const Json& jobs) const;
  void append_jobs(const Json& jobs);
  void arm_periodic_tick();
  // What became of the browser start of a job launched by a tick ("" when it runs).
  void browser_started(const std::string& job_id, const std::string& group, const std::string& account_name,
                       const std::string& error);
  // Fails the job LAUNCH_CONNECT_TIMEOUT_MS from now if it is still "launching" by then and its
  // account's extension has not connected since the launch.
  void watch_launch(const std::string& job_id);
  void launch_wait_ran_out(const std::string& job_id);

  Context& ctx_;
  JobStore& store_;
  AccountRegistry& accounts_;
  BrowserLauncher& browsers_;
  ProjectStore& projects_;
  Scheduler& scheduler_;
  JobFilesDirectory& files_;
  std::shared_ptr<TimerHandle> periodic_;
  JobActivity activity_;
  // Timers armed by this object do nothing once it is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // expires with this object
};

}  // namespace tav
