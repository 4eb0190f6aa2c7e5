// The launcher ticks, the stop and the job list of JobQueue.
#include <set>
#include <vector>

#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/accounts/extension_links.h"
#include "desk/automation/automation_protocol.h"
#include "desk/automation/job_files.h"
#include "desk/automation/job_queue.h"
#include "desk/automation/job_rules.h"
#include "desk/automation/job_store.h"
#include "desk/core/action_table.h"
#include "desk/scheduler/scheduler.h"

namespace tav {

// Only references are stored; every collaborator must outlive the queue.
JobQueue::JobQueue(Context& ctx, JobStore& store, AccountRegistry& accounts, BrowserLauncher& browsers,
                   ProjectStore& projects, Scheduler& scheduler, JobFilesDirectory& files)
    : ctx_(ctx),
      store_(store),
      accounts_(accounts),
      browsers_(browsers),
      projects_(projects),
      scheduler_(scheduler),
      files_(files) {}

JobQueue::~JobQueue() = default;

// History entries are recorded before listeners hear of the change.
void JobQueue::refresh_project_status() {
  activity_.observe(store_.records(), ctx_);
  ctx_.listener.jobs_changed();
  ctx_.listener.projects_changed();
}

void JobQueue::baseline_activity() { activity_.baseline(store_.records()); }

void JobQueue::save_jobs() { store_.save(); }

// A failed save is logged and shown on the status line but does not stop the refresh.
void JobQueue::save_and_refresh_quietly() {
  try {
    save_jobs();
  } catch (const std::exception& e) {
    ctx_.diag().caught("job queue: saving project_jobs.json", e, DiagnosticLevel::error);
    ctx_.set_status(e.what());
  }
  refresh_project_status();
}

// Request threads see job changes only after this republishes the current records.
void JobQueue::publish_files() { files_.publish(store_.records()); }

bool JobQueue::any_queued() const {
  for (const auto& job : store_.records()) {
    if (job_status(job) == JobStatus::queued) return true;
  }
  return false;
}

bool JobQueue::any_in_flight() const {
  for (const auto& job : store_.records()) {
    if (job_in_flight(job)) return true;
  }
  return false;
}

// The first record in list order whose id and account both match; an empty id never matches.
std::optional<std::size_t> JobQueue::job_index(const std::string& job_id, const std::string& account_id) const {
  if (job_id.empty()) return std::nullopt;
  const Json& jobs = store_.records();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Json& job = jobs[i];
    if (job.is_object() && job_text(job, "id") == job_id && job_text(job, "account_id") == account_id) return i;
  }
  return std::nullopt;
}

const Json* JobQueue::find_job(const std::string& job_id, const std::string& account_id) const {
  const auto index = job_index(job_id, account_id);
  return index ? &store_.records()[*index] : nullptr;
}

// The callback holds only a weak reference to alive_, so a tick that fires after the queue and its
// alive_ are gone does nothing.
void JobQueue::schedule_tick(std::int64_t ms) {
  std::weak_ptr<bool> alive = alive_;
  ctx_.loop.after(ms, [this, alive] {
    if (alive.expired()) return;
    launch_next_project_job();
  });
}

// One chain of periodic ticks at a time, however many one-off ticks re-arm it.
void JobQueue::arm_periodic_tick() {
  // Cancelling the previous handle keeps a single periodic chain; each tick re-arms it only while
  // queued jobs remain.
  if (periodic_) periodic_->cancel();
  std::weak_ptr<bool> alive = alive_;
  periodic_ = ctx_.loop.after(TICK_PERIOD_MS, [this, alive] {
    if (alive.expired()) return;
    launch_next_project_job();
  });
}

void JobQueue::launch_next_project_job() {
  // Ticks do nothing while stopped or while a launch pass is already running.
  if (!store_.running() || store_.launching()) return;
  store_.set_launching(true);
  // Clears the launching flag on every exit from this pass, exceptions included.
  struct Clear {
    JobStore& store;
    ~Clear() { store.set_launching(false); }
  } clear{store_};

  const Json& jobs = store_.records();
  std::set<std::string> busy;
  // Accounts with a job already in flight are busy for this pass.
  for (const auto& job : jobs) {
    if (job_in_flight(job)) busy.insert(job_text(job, "account_id"));
  }

  std::set<std::string> chosen_accounts;
  std::vector<std::size_t> selected;
  const std::string now = ctx_.clock.local_time_text();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (job_status(jobs[i]) != JobStatus::queued) continue;
    const std::string account = job_text(jobs[i], "account_id");
    // At most one new job per account per pass: with account A busy and queued jobs for A, A and
    // B, only B's job launches; the rest wait for later ticks.
    if (account.empty() || busy.count(account) || chosen_accounts.count(account)) continue;
    chosen_accounts.insert(account);
    selected.push_back(i);
    // Marked launching before any browser starts, so later in-flight checks count these jobs.
    Json& job = store_.change(i);
    set_job_status(job, JobStatus::launching);
    job["message"] = "正在并行启动独立浏览器";
    job["updated_at"] = now;
  }

  if (!selected.empty()) {
    // The launching state is saved and shown before any browser is started.
    save_and_refresh_quietly();
    std::size_t started = 0;  // only browsers that did start count as running tasks
    bool failed = false;
    BrowserLauncher::Batch batch(browsers_);
    std::weak_ptr<bool> alive = alive_;
    for (std::size_t index : selected) {
      const Json& job = jobs[index];
      const std::string group = job_text(job, "group");
      const std::string account_name = job_text(job, "account_name");
      try {
        const Json account = accounts_.find_account(job_text(job, "account_id"));
        browsers_.launch_account(
            account, browsers_.sites().chat_url,
            [this, alive, job_id = job_text(job, "id"), group, account_name](const std::string& error) {
              if (!alive.expired()) browser_started(job_id, group, account_name, error);
            });
        ++started;  // a start that fails on its thread is taken back when it reports
      } catch (const std::exception& e) {
        ctx_.diag().caught("job launch: " + group, e, DiagnosticLevel::error);
        failed = true;
        Json& failed_job = store_.change(index);
        set_job_status(failed_job, JobStatus::error);
        failed_job["message"] = e.what();
        failed_job["updated_at"] = ctx_.clock.local_time_text();
        ctx_.scheduler_log_write("【失败】" + group + " · " + account_name + "\n失败原因：" + e.what(), true);
      }
    }
    // Busy accounts from before plus starts that returned: 2 busy and 3 started give 5.
    scheduler_.set_running_tasks(static_cast<int>(busy.size() + started));
    if (failed) save_and_refresh_quietly();  // otherwise the list is as saved above
  }

  // With queued jobs left the periodic tick goes on; with none queued and none in flight the run
  // ends. With jobs still in flight and none queued, no tick is armed here.
  if (any_queued()) {
    arm_periodic_tick();
  } else if (!any_in_flight()) {
    store_.set_running(false);
    scheduler_.set_running_tasks(0);
    save_and_refresh_quietly();
    ctx_.set_status("项目自动投喂已全部执行");
  }
}

void JobQueue::browser_started(const std::string& job_id, const std::string& group, const std::string& account_name,
                               const std::string& error) {
  // A successful start only begins the wait for the extension to connect.
  if (error.empty()) {
    watch_launch(job_id);
    ctx_.scheduler_log_write("项目 " + group + " → " + account_name + "：已并行启动，等待自动投喂。", false);
    return;
  }
  const auto index = store_.last_index_of(job_id);
  // Stopped or replaced meanwhile.
  if (!index || job_status(store_.records()[*index]) != JobStatus::launching) return;
  Json* job = &store_.change(*index);
  set_job_status(*job, JobStatus::error);
  (*job)["message"] = error;
  (*job)["updated_at"] = ctx_.clock.local_time_text();
  ctx_.scheduler_log_write("【失败】" + group + " · " + account_name + "\n失败原因：" + error, true);
  // Running tasks are recounted after this job left the in-flight set.
  std::set<std::string> busy;
  for (const auto& other : store_.records()) {
    if (job_in_flight(other)) busy.insert(job_text(other, "account_id"));
  }
  scheduler_.set_running_tasks(static_cast<int>(busy.size()));
  save_and_refresh_quietly();
  // As at the end of a tick: the account is free again, and a project with nothing left ends.
  if (store_.running()) schedule_tick(0);
}

void JobQueue::watch_launch(const std::string& job_id) {
  std::weak_ptr<bool> alive = alive_;
  ctx_.loop.after(LAUNCH_CONNECT_TIMEOUT_MS, [this, alive, job_id] {
    if (alive.expired()) return;
    launch_wait_ran_out(job_id);
  });
}

// Fails the launch when the extension has not connected in time; a job no longer launching or an
// already connected account is left alone.
void JobQueue::launch_wait_ran_out(const std::string& job_id) {
  const auto index = store_.last_index_of(job_id);
  if (!index || job_status(store_.records()[*index]) != JobStatus::launching) return;
  const std::string account_id = job_text(store_.records()[*index], "account_id");
  if (browsers_.extension_links().state(account_id) == ExtensionLinkState::connected) return;
  Json* job = &store_.change(*index);
  const std::string account_name = job_text(*job, "account_name");
  // The extension link's load error, if any, becomes part of the failure message.
  const std::string load_error = text_or_empty(member(browsers_.extension_links().view(account_id), "load_error"));
  const std::string message = extension_missing_warning(account_name, load_error, LAUNCH_CONNECT_TIMEOUT_MS / 1000) +
                              "任务已结束，账号已释放，可点击“重新生成”。";
  set_job_status(*job, JobStatus::error);
  (*job)["progress"] = 0;
  (*job)["message"] = message;
  (*job)["failure_reason"] = EXTENSION_FAILURE_REASON;
  (*job)["updated_at"] = ctx_.clock.local_time_text();
  ctx_.scheduler_log_write("【失败】" + job_text(*job, "group") + " · " + account_name + "\n失败原因：" + message +
                                "\n时间：" + job_text(*job, "updated_at"),
                            true);
  // As when the extension reports a failure: the other accounts go on, a user's stop stays a stop.
  scheduler_.set_running_tasks(0);
  // The run goes on only if it was not stopped and some job is still queued or in flight.
  const bool go_on = store_.running() && (any_queued() || any_in_flight());
  store_.set_running(go_on);
  save_and_refresh_quietly();
  if (go_on) schedule_tick(RELAUNCH_AFTER_FAILURE_MS);
}

// Clearing the running flag first makes ticks that are already scheduled return at once.
Json JobQueue::stop_project_automation() {
  store_.set_running(false);
  scheduler_.set_running_tasks(0);
  const std::string now = ctx_.clock.local_time_text();
  const Json& jobs = store_.records();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].is_object() || !is_feeding(job_status(jobs[i]))) continue;
    Json& job = store_.change(i);
    set_job_status(job, JobStatus::paused);
    job["message"] = "用户已停止项目自动投喂";
    job["updated_at"] = now;
  }
  // Listeners hear first; unlike the quiet save, a failing save here propagates to the caller.
  refresh_project_status();
  save_jobs();
  return Json{{"stopped", true}};
}

Json JobQueue::list_project_jobs() const {
  const auto& jobs = store_.records();
  Json records = Json::array();
  // Only the last 100 records are listed: with 250 jobs, positions 150 to 249.
  const std::size_t first = jobs.size() > 100 ? jobs.size() - 100 : 0;
  for (std::size_t i = first; i < jobs.size(); ++i) records.push_back(project_job_record(jobs[i]));
  return Json{{"running", store_.running()}, {"jobs", std::move(records)}};
}

void JobQueue::register_actions(ActionTable& actions) {
  // Binds the three action names to the queue's start, list and stop operations.
  actions.add("start_project", [this](const Json& payload) { return start_reply(start(start_request(payload))); });
  actions.add("list_project_jobs", [this](const Json&) { return list_project_jobs(); });
  actions.add("stop_project", [this](const Json&) { return stop_project_automation(); });
}

}  // namespace tav
