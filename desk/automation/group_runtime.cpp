/*
 * Works out what a project group's row shows from the job records. LatestGroupJobs indexes one
 * project's non-preview jobs by group folder and by group name in a single pass, and find takes
 * whichever match lies later in the list. project_group_runtime then turns that job's status, its
 * captured and expected video counts and its download state into status text, action, tone and
 * reason. group_failure_text reads a result back for the status line, and runtime_tone recovers a
 * tone from status text alone by its prefix.
 */
#include "desk/automation/group_runtime.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/local_time.h"
#include "common/text.h"
#include "desk/automation/automation_protocol.h"
#include "desk/automation/job_rules.h"
#include "desk/automation/job_status.h"

namespace tav {

namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "已编号，等待手动下载": numbered, saved by hand.
constexpr const char* kNumberedPrefix = "已编号";

// The generation deadline as the watchdog reads it, without writing it down: the stored one,
// else the last change (or the creation) plus the confirmation time.
std::optional<double> deadline_of(const Json& job) {
  // A stored deadline wins; otherwise the first of updated_at and created_at that parses gives its
  // time plus GENERATION_CONFIRM_TIMEOUT_SECONDS, and with neither there is no deadline.
  if (const auto stored = epoch_value(member(job, "generation_deadline_epoch"))) return stored;
  for (const char* key : {"updated_at", "created_at"}) {
    if (const auto t = parse_local_time(job_text(job, key))) {
      return static_cast<double>(*t) + GENERATION_CONFIRM_TIMEOUT_SECONDS;
    }
  }
  return std::nullopt;
}

// Every video is there; what the row says follows the saving of the files.
GroupRuntime complete_group_runtime(const Json& job, const JobDownloadProgress& download) {
  // A running ordered download's progress text outranks whatever download_status says.
  if (download) {
    if (auto progress = download(job_text(job, "id"))) return {std::move(*progress), "打开", RuntimeTone::busy};
  }
  const std::string state = job_text(job, "download_status");
  if (state == DOWNLOAD_RUNNING) return {state, "打开", RuntimeTone::busy};
  if (state == DOWNLOAD_UNCONFIRMED) return {state, "打开", RuntimeTone::failed};  // waits for a re-report
  if (starts_with(state, DOWNLOAD_PAUSED_PREFIX)) return {state, CONTINUE_DOWNLOAD_ACTION, RuntimeTone::failed};
  if (starts_with(state, kNumberedPrefix)) return {state, "打开", RuntimeTone::done};
  // An empty or unrecognised download_status reads as finished.
  return {"已完成", "打开", RuntimeTone::done};
}

}  // namespace

const Json* latest_project_group_job(const Json& jobs, const std::string& project_id, const std::string& folder,
                                      const std::string& group) {
  // Builds a whole index for a single lookup; for many groups build LatestGroupJobs once and call
  // find for each.
  return LatestGroupJobs(jobs, project_id).find(folder, group);
}

namespace {
// job_text without the copy: a text member, else "".
std::string_view job_text_view(const Json& job, const char* key) {
  const Json& value = member(job, key);
  // get_ref yields the stored string itself, so the view stays valid only while the job's Json
  // lives unchanged.
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}
}  // namespace

LatestGroupJobs::LatestGroupJobs(const Json& jobs, const std::string& project_id) : jobs_(&jobs) {
  // A non-array list leaves both indexes empty, so every find returns null.
  if (!jobs.is_array()) return;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Json& job = jobs[i];
    if (job_text_view(job, "project_id") != project_id) continue;
    if (job_status(job) == JobStatus::preview) continue;
    // Keys are views into the job's own strings; empty folders and groups are indexed too, but
    // find never looks an empty key up.
    by_folder_[job_text_view(job, "group_folder")] = i;  // later positions overwrite: the newest stays
    by_group_[job_text_view(job, "group")] = i;
  }
}

const Json* LatestGroupJobs::find(std::string_view folder, std::string_view group) const {
  std::optional<std::size_t> newest;
  const auto consider = [&newest](const std::unordered_map<std::string_view, std::size_t>& index,
                                  std::string_view key) {
    if (key.empty()) return;  // an empty key matches nothing
    // A larger position is later in the list, so newer: a folder match at 3 and a group match at 7
    // give job 7.
    if (const auto it = index.find(key); it != index.end() && (!newest || it->second > *newest)) newest = it->second;
  };
  consider(by_folder_, folder);
  consider(by_group_, group);
  return newest ? &(*jobs_)[*newest] : nullptr;
}

GroupRuntime project_group_runtime(const Json* job, double now, const JobDownloadProgress& download) {
  GroupRuntime r;
  if (!job) {
    r = {"待启动", "启动", RuntimeTone::normal};
    return r;
  }
  const long long expected = expected_videos(*job);
  const long long captured = captured_videos(*job);
  // Reads "2/5" when the expected count is known (above zero), else only the captured count, such
  // as "2".
  const std::string count =
      expected > 0 ? std::to_string(captured) + "/" + std::to_string(expected) : std::to_string(captured);
  const std::string status = job_text(*job, "status");
  // Completeness is tested before the failure statuses, so a failed or stopped job with every
  // video captured still shows its download state.
  if (expected > 0 && captured >= expected) {
    r = complete_group_runtime(*job, download);
  } else if (status == "error" || status == "failed" || status == "paused" || status == "stopped" ||
             status == "needs_login") {
    r = {"失败", "重新生成", RuntimeTone::failed};
  } else if (status == "submitted") {
    long long seconds = 0;
    if (const auto deadline = deadline_of(*job)) {
      // Remaining seconds are floored and held at zero: a deadline 100.7 s ahead shows 100, a
      // passed one shows 0.
      seconds = std::max(0LL, static_cast<long long>(std::floor(*deadline - now)));
    } else {
      seconds = GENERATION_CONFIRM_TIMEOUT_SECONDS;  // the deadline starts now, as the watchdog would set it
    }
    r = {"等待生成 " + count + " · " + std::to_string(seconds) + "秒", "打开", RuntimeTone::busy};
  } else if (status == "generating" || captured > 0) {
    r = {"生成中 " + count, "打开", RuntimeTone::busy};
  } else if (status == "ready" || status == "queued" || status == "launching" || status == "preparing" ||
             status == "uploading") {
    r = {"投喂中 " + count, "打开", RuntimeTone::busy};
  } else {
    // An unknown status with nothing captured reads like a group without a job.
    r = {"待启动", "启动", RuntimeTone::normal};
  }
  // Every branch with a job takes the job's message as reason, not only the failed ones; a
  // needs_login job without a message gets a fixed reason.
  r.reason = job_text(*job, "message");
  if (r.reason.empty() && status == "needs_login") r.reason = "账号未登录豆包";
  return r;
}

std::string group_failure_text(const std::string& group, const GroupRuntime& runtime) {
  // Only the failed tone produces text; every other group gets an empty string.
  if (runtime.tone != RuntimeTone::failed) return {};
  return group + " 失败：" + (runtime.reason.empty() ? std::string("原因未知") : runtime.reason);
}

RuntimeTone runtime_tone(const std::string& status) {
  // Failure prefixes are tested first, then busy, then done; anything else is normal.
  if (starts_with(status, "失败") || starts_with(status, DOWNLOAD_PAUSED_PREFIX)) return RuntimeTone::failed;
  if (starts_with(status, "等待生成") || starts_with(status, "生成中") || starts_with(status, "投喂中") ||
      starts_with(status, DOWNLOAD_RUNNING)) {
    return RuntimeTone::busy;
  }
  if (starts_with(status, DOWNLOAD_DONE) || starts_with(status, kNumberedPrefix)) return RuntimeTone::done;
  return RuntimeTone::normal;
}

}  // namespace tav
