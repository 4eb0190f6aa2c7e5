#pragma once
// The extension's side of feeding a job: the job hand-out (poll), the state reports, and the
// watchdog that fails a job whose generation the site never confirms. UI thread only.
#include <cstdint>
#include <memory>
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

class AutomationProtocol {
 public:
  AutomationProtocol(Context& ctx, JobStore& store, JobQueue& jobs, Scheduler& scheduler);
  AutomationProtocol(const AutomationProtocol&) = delete;
  AutomationProtocol& operator=(const AutomationProtocol&) = delete;

  // {"job": hand-out or null, "running": bool}.
  Json automation_poll(const Json& payload);
  // {"job": control record, "running": bool, "feed": bool}; UserError on a refused report
  // (nothing changed). `feed` tells the extension whether to go on feeding the job: false once
  // the job is no longer one it should advance (stopped by the user, failed, finished). A feed
  // step reported for a paused job changes nothing.
  Json automation_status(const Json& payload);

  // Unix time by which the job's generation must be confirmed; a computed one is stored.
  double _generation_deadline(Json& job) const;
  // One watchdog run.
  void _generation_confirmation_tick();
  // Runs the watchdog after `first_ms`, then every WATCHDOG_PERIOD_MS for this object's life.
  void start_watchdog(std::int64_t first_ms = WATCHDOG_PERIOD_MS);

  // A video linked to this job was recorded and the job's count updated: a waiting job is
  // confirmed at once, and a job that now has all its videos frees its account for the launcher.
  void job_videos_recorded(const std::string& job_id);

  void register_actions(ActionTable& actions);

 private:
  Json* _job_for_status_payload(const Json& payload);
  Json report_generating(Json& job, const Json& payload);
  Json report_status(Json& job, JobStatus status, const Json& payload);
  // "generating" from a captured video; false when the job is not waiting or has no video.
  bool confirm_from_videos(Json& job, const std::string& now) const;
  void log_failure(const Json& job) const;
  void log_progress(const Json& job, const std::string& message) const;
  Json reply(const Json& job) const;

  Context& ctx_;
  JobStore& store_;
  JobQueue& jobs_;
  Scheduler& scheduler_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // expires with this object
};

// Hand-out of one job to the extension (no paths).
Json job_hand_out(const Json& job);

}  // namespace tav
