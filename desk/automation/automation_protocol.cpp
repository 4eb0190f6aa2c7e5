/*
 * Handles the extension's half of feeding jobs, working on JobStore records and taking a writable
 * record through store_.change(i) only when it changes. poll hands out an account's launching or
 * preparing job and marks it preparing. report checks a parsed StatusReport and applies it in
 * report_generating or report_status; both update the record, the scheduler's running-task count
 * and possibly the store's running flag, log the step, then refresh the project status and save. A
 * watchdog on the context loop runs generation_confirmation_tick every second. That tick confirms
 * submitted jobs that have a captured video and fails those past their 300-second deadline;
 * job_videos_recorded does the same confirmation when a video arrives.
 */
#include "desk/automation/automation_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "common/local_time.h"
#include "common/text.h"
#include "desk/automation/job_queue.h"
#include "desk/automation/job_rules.h"
#include "desk/automation/job_store.h"
#include "desk/core/action_table.h"
#include "desk/core/user_error.h"
#include "desk/scheduler/scheduler.h"

namespace tav {

namespace {

constexpr const char* kNoJob = "找不到对应项目任务";
constexpr const char* kWaitingMessage = "已点击生成，等待豆包确认生成（最长300秒）";
constexpr const char* kVideoSeenMessage = "已检测到视频结果，确认豆包正在生成";
constexpr const char* kTimeoutMessage =
    "点击生成后超过300秒仍未识别到豆包生成状态，请点击“重新生成”完整重传提示词和资产";

long long clamp(long long value, long long low, long long high) { return std::min(high, std::max(low, value)); }

// A reported progress clamped to low..high: a number (fraction cut toward zero, any size) or a
// text holding a whole number; nothing for anything else, true and false included.
std::optional<long long> reported_progress(const Json& value, long long low, long long high) {
  // The unsigned check comes before any conversion, so a value above the signed range (for example
  // 2^63) becomes `high` instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(high) ? high : clamp(static_cast<long long>(n), low, high);
  }
  if (value.is_number_integer()) return clamp(value.get<long long>(), low, high);
  if (value.is_number_float()) {
    // A fraction is truncated toward zero, so 99.9 gives 99 and -0.5 gives 0. NaN gives nothing,
    // while an infinity is caught by the comparisons and never cast.
    const double d = std::trunc(value.get<double>());
    if (std::isnan(d)) return std::nullopt;
    return d <= static_cast<double>(low) ? low : d >= static_cast<double>(high) ? high : static_cast<long long>(d);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = trim(value.get<std::string>());
  // Only one leading sign is allowed; "", "+" or "-" alone gives nothing because no digit follows.
  std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (i == text.size()) return std::nullopt;
  const bool negative = text[0] == '-';
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Capping the magnitude keeps a long run of digits from overflowing; leading zeros are
    // harmless, so "007" gives 7, while "12a" gives nothing.
    magnitude = std::min<long long>(magnitude * 10 + (text[i] - '0'), 1000000);  // far past any bound
  }
  return clamp(negative ? -magnitude : magnitude, low, high);
}

// Wide enough that clamping to a progress range afterwards gives what clamping at once gives.
constexpr long long kProgressBound = 1000000000;

}  // namespace

StatusReport status_report(const Json& payload) {
  StatusReport report;
  report.job_id = text_or_empty(member(payload, "job_id"));
  report.account_id = text_or_empty(member(payload, "account_id"));
  const Json& status = member(payload, "status");
  report.status = parse_job_status(status.is_string() ? trim(status.get<std::string>()) : std::string());
  const Json& progress = member(payload, "progress");
  // This is true whenever the key is present, even when its value is null or unusable;
  // report_status uses it to tell "left out" from "sent but unreadable".
  report.progress_given = payload.is_object() && payload.contains("progress");
  // The wide bound only keeps the value finite; each use clamps again to its own range.
  report.progress = reported_progress(progress, -kProgressBound, kProgressBound);
  // A text "0" is not blank: it yields progress 0, which report_generating clamps to 1, while a
  // number 0 is blank and becomes 100.
  report.progress_blank = progress.is_null() || (progress.is_string() && progress.get<std::string>().empty()) ||
                          (progress.is_number() && progress.get<double>() == 0.0) ||
                          (progress.is_boolean() && !progress.get<bool>());
  const Json& message = member(payload, "message");
  if (!message.is_null()) {
    // A message that is not text (a number, for example) is turned into text first, then cut by
    // code points so a multi-byte character is never split.
    report.message = cut_code_points(message.is_string() ? message.get<std::string>() : value_text(message), MESSAGE_LIMIT);
  }
  return report;
}

Json status_reply_json(const StatusReply& reply) {
  return Json{{"job", reply.job}, {"running", reply.running}, {"feed", reply.feed}};
}

Json job_hand_out(const Json& job) {
  Json attachments = Json::array();
  const Json& list = member(job, "attachments");
  if (list.is_array()) {
    // The index is the attachment's position in the job's list, so the extension can refer to an
    // attachment by position; a missing size is sent as 0.
    long long index = 0;
    for (const auto& a : list) {
      attachments.push_back(Json{{"index", index++},
                                 {"name", text_or_empty(member(a, "name"))},
                                 {"kind", text_or_empty(member(a, "kind"))},
                                 {"size", int_value(member(a, "size"), 0)}});
    }
  }
  const std::string prompt = job_text(job, "prompt");
  return Json{{"id", job_text(job, "id")},
              {"group", job_text(job, "group")},
              {"prompt", prompt},
              {"prompt_chars", static_cast<long long>(code_point_length(prompt))},
              {"prompt_sha256", job_text(job, "prompt_sha256")},
              {"auto_submit", job_auto_submit(job)},
              {"expected_videos", expected_videos(job)},
              {"attachments", std::move(attachments)}};
}

AutomationProtocol::AutomationProtocol(Context& ctx, JobStore& store, JobQueue& jobs, Scheduler& scheduler)
    : ctx_(ctx), store_(store), jobs_(jobs), scheduler_(scheduler) {}

StatusReply AutomationProtocol::reply(const Json& job) const {
  // feed is decided from the job's status after the change, so a failed, stopped or finished job
  // tells the extension to stop.
  return StatusReply{project_job_record(job), store_.running(), extension_may_go_on(job_status(job))};
}

void AutomationProtocol::log_failure(const Json& job) const {
  ctx_.scheduler_log_write("【失败】" + job_text(job, "group") + " · " + job_text(job, "account_name") +
                                  "\n失败原因：" + job_text(job, "message") + "\n时间：" + job_text(job, "updated_at"),
                              true);
}

void AutomationProtocol::log_progress(const Json& job, const std::string& message) const {
  ctx_.scheduler_log_write(job_text(job, "group") + " · " + job_text(job, "account_name") + "：" + message, false);
}

Json AutomationProtocol::poll(const std::string& account) {
  // A stopped run or an empty account id gets no job, and nothing is written.
  if (!store_.running() || account.empty()) return Json{{"job", nullptr}, {"running", store_.running()}};
  const Json& jobs = store_.records();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const JobStatus status = job_status(jobs[i]);
    // Preparing jobs are included, so an extension that polls again gets its job handed out again
    // instead of a second one.
    if (job_text(jobs[i], "account_id") != account ||
        (status != JobStatus::launching && status != JobStatus::preparing)) {
      continue;
    }
    Json& job = store_.change(i);
    set_job_status(job, JobStatus::preparing);
    job["message"] = "浏览器已接单，准备提示词和资产";
    job["updated_at"] = ctx_.clock.local_time_text();
    // The hand-out is built before the refresh and save, from the record just marked preparing.
    const Json hand_out = job_hand_out(job);
    jobs_.refresh_project_status();
    jobs_.save_jobs();
    return Json{{"job", hand_out}, {"running", true}};
  }
  return Json{{"job", nullptr}, {"running", store_.running()}};
}

StatusReply AutomationProtocol::report(const StatusReport& report) {
  // The job is looked up by both job and account id; an unknown pair is refused before anything
  // changes.
  const std::optional<std::size_t> index = jobs_.job_index(report.job_id, report.account_id);
  if (!index) throw UserError(kNoJob);
  const Json& seen = store_.records()[*index];
  if (report.status == JobStatus::generating) {
    const JobStatus current = job_status(seen);
    // generating is accepted only after submitted, or as a repeat of itself.
    if (current != JobStatus::submitted && current != JobStatus::generating) {
      throw UserError("当前任务不在等待生成确认状态");
    }
    return report_generating(store_.change(*index), report);
  }
  if (!is_reportable(report.status)) throw UserError("项目状态无效");
  // A stop holds: an extension that had not yet heard of it must not bring the job back to life
  // (and, told so by the reply, stops before it clicks generate).
  if (job_status(seen) == JobStatus::paused && is_feed_step(report.status)) return reply(seen);
  return report_status(store_.change(*index), report);
}

StatusReply AutomationProtocol::report_generating(Json& job, const StatusReport& report) {
  std::string message = report.message;
  if (message.empty()) message = "已识别到豆包生成状态";
  const std::string now = ctx_.clock.local_time_text();
  set_job_status(job, JobStatus::generating);
  // 1..100, where nothing usable, or 0, means done.
  job["progress"] = report.progress_blank || !report.progress ? 100 : clamp(*report.progress, 1, 100);
  job["message"] = message;
  job["generation_confirmed_at"] = now;
  job["updated_at"] = now;
  // A confirmed generation resets the scheduler's running-task count to 0.
  scheduler_.set_running_tasks(0);
  jobs_.refresh_project_status();
  log_progress(job, message);
  jobs_.save_jobs();
  return reply(job);
}

StatusReply AutomationProtocol::report_status(Json& job, const StatusReport& report) {
  const bool was_running = store_.running();
  const JobStatus status = report.status;

  set_job_status(job, status);
  if (!report.progress_given) {
    // With no "progress" key, the stored value is kept but re-clamped to 0 to 100; an unreadable
    // stored value is left as it was. A key that was sent but is unusable (true, for example) also
    // leaves progress untouched.
    if (const auto old = reported_progress(member(job, "progress"), 0, 100)) job["progress"] = *old;
  } else if (report.progress) {
    job["progress"] = clamp(*report.progress, 0, 100);
  }
  std::string message = report.message;
  if (message.empty()) message = std::string(job_status_text(status));
  job["message"] = message;
  job["updated_at"] = ctx_.clock.local_time_text();

  const bool failure = status == JobStatus::error || status == JobStatus::needs_login;
  // Error, needs-login, or a ready job that will not auto-submit ends the run; a submitted job
  // counts as fully fed.
  if (failure || (status == JobStatus::ready && !job_auto_submit(job))) {
    store_.set_running(false);
    scheduler_.set_running_tasks(0);
  } else if (status == JobStatus::submitted) {
    job["progress"] = 100;
    scheduler_.set_running_tasks(0);
  }

  if (failure) {
    log_failure(job);
  } else {
    // The report's own message is logged here, before a submitted job's message is replaced by the
    // waiting text below.
    log_progress(job, message);
  }

  if (status == JobStatus::submitted) {
    if (store_.running()) jobs_.schedule_tick(RELAUNCH_AFTER_SUBMIT_MS);
    // Example: submitted at epoch T, the watchdog fails the job at T+300 unless a generating
    // report or a captured video comes first.
    job["generation_deadline_epoch"] = ctx_.clock.now() + GENERATION_CONFIRM_TIMEOUT_SECONDS;
    job["generation_confirmed_at"] = "";
    job["message"] = kWaitingMessage;
    job["updated_at"] = ctx_.clock.local_time_text();
  }
  // One account's failure must not stop the others; a user's stop stays a stop.
  if (failure && was_running && (jobs_.any_queued() || jobs_.any_in_flight())) {
    store_.set_running(true);
    jobs_.schedule_tick(RELAUNCH_AFTER_FAILURE_MS);
  }

  jobs_.refresh_project_status();
  jobs_.save_jobs();
  return reply(job);
}

double AutomationProtocol::generation_deadline(Json& job) const {
  // A stored deadline wins. Otherwise it is updated_at, then created_at, plus 300 seconds
  // (10:00:00 gives 10:05:00), and now plus 300 if neither parses. The result is written into the
  // job, and the caller must save it.
  if (const auto stored = epoch_value(member(job, "generation_deadline_epoch"))) return *stored;
  double deadline = ctx_.clock.now() + GENERATION_CONFIRM_TIMEOUT_SECONDS;
  for (const char* key : {"updated_at", "created_at"}) {
    if (const auto t = parse_local_time(job_text(job, key))) {
      deadline = static_cast<double>(*t) + GENERATION_CONFIRM_TIMEOUT_SECONDS;
      break;
    }
  }
  if (job.is_object()) job["generation_deadline_epoch"] = deadline;
  return deadline;
}

bool AutomationProtocol::confirm_from_videos(Json& job, const std::string& now) const {
  if (job_status(job) != JobStatus::submitted || captured_videos(job) < 1) return false;
  set_job_status(job, JobStatus::generating);
  job["message"] = kVideoSeenMessage;
  job["generation_confirmed_at"] = now;
  job["updated_at"] = now;
  return true;
}

void AutomationProtocol::generation_confirmation_tick() {
  bool changed = false;
  bool failed = false;
  bool stored = false;
  const double now = ctx_.clock.now();
  const std::string now_text = ctx_.clock.local_time_text();
  const Json& jobs = store_.records();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Json& seen = jobs[i];
    // Only jobs waiting for confirmation are looked at; every other status is left alone.
    if (job_status(seen) != JobStatus::submitted) continue;
    // A captured video confirms the job even when its deadline has passed.
    if (captured_videos(seen) >= 1) {
      changed = confirm_from_videos(store_.change(i), now_text) || changed;
      continue;
    }
    // Only a job whose deadline is to be written down, or has passed, changes.
    const std::optional<double> deadline = epoch_value(member(seen, "generation_deadline_epoch"));
    if (deadline && now < *deadline) continue;
    Json& job = store_.change(i);
    // A job without a stored deadline gets one written now, which alone is enough to require a
    // save.
    stored = stored || !deadline;
    // A job with no stored deadline whose updated_at is already over 300 seconds old fails in this
    // same tick.
    if (now < generation_deadline(job)) continue;
    set_job_status(job, JobStatus::error);
    job["progress"] = 0;
    job["message"] = kTimeoutMessage;
    job["failure_reason"] = GENERATION_FAILURE_REASON;
    job["updated_at"] = now_text;
    log_failure(job);
    changed = failed = true;
  }
  if (changed) {
    scheduler_.set_running_tasks(0);
    // Unlike a failure reported by the extension, a timeout stops the whole run and does not
    // restart it.
    if (failed) store_.set_running(false);
  }
  if (changed || stored) jobs_.save_and_refresh_quietly();
}

void AutomationProtocol::start_watchdog(std::int64_t first_ms) {
  // The callback holds only a weak reference, so a run scheduled after this object is gone returns
  // without touching it.
  std::weak_ptr<bool> alive = alive_;
  ctx_.loop.after(first_ms, [this, alive] {
    if (alive.expired()) return;
    try {
      generation_confirmation_tick();
    } catch (const std::exception& e) {
      ctx_.diag().caught("generation watchdog", e, DiagnosticLevel::error);
      ctx_.set_status(e.what());  // the watchdog must keep running
    }
    // The next run is scheduled after every run, including one that threw, so there is always one
    // pending call.
    start_watchdog(WATCHDOG_PERIOD_MS);
  });
}

void AutomationProtocol::job_videos_recorded(const std::string& job_id) {
  const Json& jobs = store_.records();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // An empty id matches no job; only the first record with the id is handled.
    if (job_id.empty() || job_text(jobs[i], "id") != job_id) continue;
    if (job_status(jobs[i]) == JobStatus::submitted && captured_videos(jobs[i]) >= 1) {
      confirm_from_videos(store_.change(i), ctx_.clock.local_time_text());
      scheduler_.set_running_tasks(0);
      jobs_.save_and_refresh_quietly();
    }
    // jobs refers to the live records, so the completeness check sees the confirmation just made.
    if (store_.running() && project_job_complete(jobs[i])) jobs_.schedule_tick(RELAUNCH_AFTER_COMPLETION_MS);
    return;
  }
}

void AutomationProtocol::register_actions(ActionTable& actions) {
  // Both handlers capture `this` directly, without the alive_ check the watchdog uses; a UserError
  // from report reaches the caller of the action.
  actions.add("automation_poll", [this](const Json& payload) { return poll(text_or_empty(member(payload, "account_id"))); });
  actions.add("automation_status",
              [this](const Json& payload) { return status_reply_json(report(status_report(payload))); });
}

}  // namespace tav
