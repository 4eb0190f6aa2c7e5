#pragma once
// The extension's side of feeding a job: the job hand-out (poll), the state reports, and the
// watchdog that fails a job whose generation the site never confirms. UI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json_store.h"
#include "desk/automation/job_status.h"
#include "desk/core/context.h"
#include "desk/core/ports.h"

namespace tav {

class ActionTable;
class JobQueue;
class JobStore;
class Scheduler;

inline constexpr int GENERATION_CONFIRM_TIMEOUT_SECONDS = 300;
inline constexpr std::int64_t WATCHDOG_PERIOD_MS = 1000;
inline constexpr std::int64_t RELAUNCH_AFTER_SUBMIT_MS = 1200;
inline constexpr std::int64_t RELAUNCH_AFTER_FAILURE_MS = 100;
inline constexpr std::int64_t RELAUNCH_AFTER_COMPLETION_MS = 100;
inline constexpr std::size_t MESSAGE_LIMIT = 500;
inline constexpr const char* GENERATION_FAILURE_REASON = "GENERATION_NOT_CONFIRMED_WITHIN_300_SECONDS";

// A state report of the extension, read from its payload once.
struct StatusReport {
  std::string job_id;
  std::string account_id;
  JobStatus status = JobStatus::unknown;  // unknown: no status text, or one of no state
  bool progress_given = false;            // the payload had "progress", usable or not
  std::optional<long long> progress;      // a usable progress (fraction cut toward zero), not yet clamped
  bool progress_blank = true;             // none, "", 0 or false: with "generating", a finished generation
  std::string message;                    // cut to MESSAGE_LIMIT; "" when none was sent
};

// The report in a POST /automation/status body.
StatusReport status_report(const Json& payload);

// What the extension is told after a report.
struct StatusReply {
  Json job;  // the job's control record
  bool running = false;
  bool feed = false;  // whether the extension goes on feeding the job
};

Json status_reply_json(const StatusReply& reply);

class AutomationProtocol {
 public:
  AutomationProtocol(Context& ctx, JobStore& store, JobQueue& jobs, Scheduler& scheduler);
  AutomationProtocol(const AutomationProtocol&) = delete;
  AutomationProtocol& operator=(const AutomationProtocol&) = delete;

  // The account's extension asks for work: {"job": hand-out or null, "running": bool}.
  Json poll(const std::string& account_id);
  // UserError on a refused report (nothing changed). `feed` is false once the job is no longer
  // one the extension should advance (stopped by the user, failed, finished). A feed step
  // reported for a paused job changes nothing.
  StatusReply report(const StatusReport& report);

  // Unix time by which the job's generation must be confirmed; a computed one is stored.
  double generation_deadline(Json& job) const;
  // One watchdog run.
  void generation_confirmation_tick();
  // Runs the watchdog after `first_ms`, then every WATCHDOG_PERIOD_MS for this object's life.
  void start_watchdog(std::int64_t first_ms = WATCHDOG_PERIOD_MS);

  // A video linked to this job was recorded and the job's count updated: a waiting job is
  // confirmed at once, and a job that now has all its videos frees its account for the launcher.
  void job_videos_recorded(const std::string& job_id);

  void register_actions(ActionTable& actions);

 private:
  StatusReply report_generating(Json& job, const StatusReport& report);
  StatusReply report_status(Json& job, const StatusReport& report);
  // "generating" from a captured video; false when the job is not waiting or has no video.
  bool confirm_from_videos(Json& job, const std::string& now) const;
  void log_failure(const Json& job) const;
  void log_progress(const Json& job, const std::string& message) const;
  StatusReply reply(const Json& job) const;

  Context& ctx_;
  JobStore& store_;
  JobQueue& jobs_;
  Scheduler& scheduler_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // expires with this object
};

// Hand-out of one job to the extension (no paths).
Json job_hand_out(const Json& job);

}  // namespace tav
