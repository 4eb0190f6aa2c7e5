// Starting a project: the guard, the two inspections, the assignment and the new jobs.
#include <algorithm>
#include <optional>
#include <vector>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/accounts/account_registry.h"
#include "desk/automation/job_queue.h"
#include "desk/automation/job_rules.h"
#include "desk/automation/job_store.h"
#include "desk/core/user_error.h"
#include "desk/projects/assignment.h"
#include "desk/projects/inspection.h"
#include "desk/projects/project_store.h"

namespace tav {

namespace {

// At most this many refusals are listed in the error thrown when every group is refused; the rest
// are left out of the message.
constexpr std::size_t kMaxRefusalLines = 12;

// Takes the first `count` characters of uuid4() once its dashes are removed; job ids use 12 and
// batch ids use 6.
std::string hex_digits(std::size_t count) {
  std::string hex = uuid4();
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  return hex.substr(0, count);
}

std::string text_or(const Json& value, const std::string& fallback) {
  const std::string text = text_or_empty(value);
  return text.empty() ? fallback : text;
}

// Returns the last folder name even when the path ends in a separator: for "a/b/" the filename is
// empty, so the parent "a/b" is used and "b" is returned.
std::string last_component(const std::string& folder) {
  std::filesystem::path path = u8_path(folder);
  if (!path.has_filename()) path = path.parent_path();
  return path_text(path.filename());
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct JobQueue::Plan {
  bool dry_run = false;
  // Set only when the request names a project; settings missing from the request then fall back to
  // this project's stored values.
  std::optional<Json> project;
  std::string project_id;
  // The folder reading; on a real start it is narrowed to the groups the guard let through.
  Json inspection;
  // Its accounts are read by index in parallel with inspection["groups"], one per group.
  ProjectAssignment assignment;
  std::string batch_id;
  std::string created_at;
  bool auto_submit = true;
  bool auto_download = true;
  std::string output_dir;
  // Refusal lines for the groups the guard left out, returned as skipped_duplicates.
  std::vector<std::string> skipped;
};

// Collects earlier jobs that share the group's folder or name, then refuses in this order: any
// match complete, any match with at least one captured video, any match queued or in flight. All
// video checks run over every match before any status check, so a video-based reason outranks a
// running job. When allowed, retry_of names the last match in store order, so a group started
// again records which job it repeats.
GuardDecision JobQueue::group_duplicate_guard(const std::string& project_id, const Json& group) const {
  const std::string folder = text_or_empty(member(group, "folder"));
  const std::string name = text_or_empty(member(group, "group"));
  std::vector<const Json*> matches;
  for (const auto& job : store_.records()) {
    if (!job.is_object()) continue;
    const std::string owner = job_text(job, "project_id");
    // A job with an empty project_id is compared under any project, and an empty project_id here
    // compares every job.
    if (!project_id.empty() && !owner.empty() && owner != project_id) continue;
    const bool same_folder = !folder.empty() && job_text(job, "group_folder") == folder;
    const bool same_name = !name.empty() && job_text(job, "group") == name;
    if (same_folder || same_name) matches.push_back(&job);
  }
  for (const Json* job : matches) {
    const long long captured = captured_videos(*job);
    const long long expected = expected_videos(*job);
    if (project_job_complete(*job)) {
      return {false, "", "已完成 " + std::to_string(captured) + "/" + std::to_string(expected) + "，禁止重复生成"};
    }
    // Partial output also blocks a whole-group restart: 2 captured of 4 expected is refused; with
    // no expected count the total is shown as "?".
    if (captured >= 1) {
      const std::string shown = expected == 0 ? "?" : std::to_string(expected);
      return {false, "", "已有 " + std::to_string(captured) + "/" + shown + " 个视频，为防重复禁止整组重投"};
    }
  }
  for (const Json* job : matches) {
    const JobStatus status = job_status(*job);
    if (is_in_flight(status) || status == JobStatus::queued) return {false, "", "已有正在执行的任务，禁止重复提交"};
  }
  return {true, matches.empty() ? std::string() : job_text(*matches.back(), "id"), ""};
}

// Builds the stored record for one group on one account. Batch id, timestamps and output settings
// come from the plan, so all jobs of one start share batch_id and created_at. Progress and the
// captured count start at 0, and the group's segments become video_slots, which expected_videos
// prefers over segment_count.
Json JobQueue::build_job(const Plan& plan, const Json& group, const Json& account, const std::string& status,
                         const std::string& message, const std::string& retry_of) const {
  const std::string project_dir = text_or_empty(member(plan.inspection, "project_dir"));
  const std::string prompt = text_or_empty(member(group, "prompt"));
  const Json& episodes = member(group, "episodes");
  const Json& attachments = member(group, "attachments");
  const Json& segments = member(group, "segments");
  Json job{
      {"id", "job_" + hex_digits(12)},
      {"batch_id", plan.batch_id},
      {"project_id", plan.project_id},
      {"project_name", plan.project ? text_or_empty(member(*plan.project, "name")) : last_component(project_dir)},
      {"project_dir", project_dir},
      {"group_folder", text_or_empty(member(group, "folder"))},
      {"group", text_or_empty(member(group, "group"))},
      {"episodes", episodes.is_array() ? episodes : Json::array()},
      {"segment_count", int_value(member(group, "segment_count"), 0)},
      {"prompt_file", text_or_empty(member(group, "prompt_file"))},
      {"prompt", prompt},
      {"prompt_sha256", text_or(member(group, "prompt_sha256"), sha256_hex(prompt))},
      {"attachments", attachments.is_array() ? attachments : Json::array()},
      {"account_id", text_or_empty(member(account, "id"))},
      {"account_name", text_or_empty(member(account, "name"))},
      {"status", status},
      {"progress", 0},
      {"message", message},
      {"auto_submit", plan.auto_submit},
      {"auto_download", plan.auto_download},
      {"output_dir", plan.output_dir},
      {"video_slots", segments.is_array() ? segments : Json::array()},
      {"captured_video_count", 0},
      {"download_status", WAITING_DOWNLOAD_STATUS},
      {"created_at", plan.created_at},
      {"updated_at", plan.created_at},
  };
  // retry_of is present only on a job that repeats an earlier one.
  if (!retry_of.empty()) job["retry_of"] = retry_of;
  return job;
}

// Reads the counts through project_job_record, so the numbers match what the job list reports;
// inspection warnings that are not text become empty strings.
StartResult JobQueue::start_result(const Plan& plan, const Json& jobs) const {
  StartResult result;
  for (const auto& job : jobs) {
    const Json record = project_job_record(job);
    result.assignments.push_back(StartedGroup{text_or_empty(record["group"]), text_or_empty(record["account_name"]),
                                              path_text(u8_path(job_text(job, "prompt_file")).filename()),
                                              int_value(record["image_count"], 0), int_value(record["audio_count"], 0),
                                              int_value(record["expected_video_count"], 0)});
  }
  result.batch_id = plan.batch_id;
  result.project_dir = text_or_empty(member(plan.inspection, "project_dir"));
  result.project_id = plan.project_id;
  result.assignment_mode = plan.assignment.mode;
  result.auto_submit = plan.auto_submit;
  result.auto_download = plan.auto_download;
  result.output_dir = plan.output_dir;
  result.dry_run = plan.dry_run;
  const Json& warnings = member(plan.inspection, "warnings");
  if (warnings.is_array()) {
    for (const Json& warning : warnings) result.warnings.push_back(text_or_empty(warning));
  }
  result.skipped_duplicates = plan.skipped;
  return result;
}

// Runs for a dry run's preview jobs as well, since those are stored too.
void JobQueue::append_jobs(const Json& jobs) {
  store_.append(jobs);
  publish_files();
}

// Works in a fixed order: resolve the project and its settings (request values win over the
// project's), read the folder, apply the duplicate guard on a real start, assign accounts, build
// the jobs, then store, schedule and save. The guard runs before assignment, so refused groups
// never take an account, and a refusal of every group throws before anything is stored.
StartResult JobQueue::start(const StartRequest& request) {
  Plan plan;
  plan.dry_run = request.dry_run;
  if (!request.project.empty()) {
    plan.project = projects_.find_project(request.project);
    plan.project_id = text_or_empty(member(*plan.project, "id"));
  }
  // With no named project, every lookup below goes to an empty object and so takes its default.
  const Json& project = plan.project ? *plan.project : Json::object();

  const std::string project_dir =
      request.project_dir.empty() ? text_or_empty(member(project, "project_dir")) : request.project_dir;
  const std::vector<GroupChoice> groups =
      request.groups.empty() ? group_choices(member(project, "groups")) : request.groups;
  // The prompt preference is the request's, else the project's, else "txt".
  const std::string preference = !request.prompt_preference.empty()
                                     ? request.prompt_preference
                                     : text_or(member(project, "prompt_preference"), "txt");

  FolderReading reading = read_project_folder(project_dir, groups, preference);
  std::vector<std::string> retry_of;
  // A dry run skips the guard: every inspected group is previewed and none repeats an earlier job.
  if (plan.dry_run) {
    plan.inspection = std::move(reading.inspection);
    retry_of.assign(plan.inspection["groups"].size(), "");
  } else {
    std::vector<bool> keep;
    std::vector<std::string> refusals;
    // keep gets one entry per group, but retry_of gets entries only for allowed groups, so its
    // indexes line up with the narrowed inspection's groups.
    for (const auto& group : reading.inspection["groups"]) {
      const GuardDecision decision = group_duplicate_guard(plan.project_id, group);
      keep.push_back(decision.allowed);
      if (!decision.allowed) {
        refusals.push_back(text_or_empty(member(group, "group")) + "：" + decision.reason);
        continue;
      }
      retry_of.push_back(decision.retry_of);
    }
    // Throws only when every group was refused, which includes having no groups at all (0 == 0).
    // With at least one group allowed, the refusals become skipped lines instead.
    if (refusals.size() == keep.size()) {
      std::string message = "没有可安全启动的分组。";
      for (std::size_t i = 0; i < refusals.size() && i < kMaxRefusalLines; ++i) message += "\n" + refusals[i];
      throw UserError(message);
    }
    plan.skipped = std::move(refusals);
    plan.inspection = narrowed_inspection(std::move(reading), keep);
  }

  const Json& inspected_groups = plan.inspection["groups"];
  // accounts.at(i) below throws if the assignment returns fewer accounts than there are inspected
  // groups.
  plan.assignment = ProjectAssigner(accounts_).assign(inspected_groups, request.assignment,
                                                      plan.project ? &*plan.project : nullptr);

  // The request's value wins, then the project's, then true.
  plan.auto_submit = request.auto_submit.value_or(boolean_value(member(project, "auto_submit"), true));
  plan.auto_download = request.auto_download.value_or(boolean_value(member(project, "auto_download"), true));
  const std::string inspected_dir = text_or_empty(member(plan.inspection, "project_dir"));
  // The output folder is the request's, else the project's output_dir, else PROJECT_OUTPUT_FOLDER
  // inside the inspected project folder.
  plan.output_dir = !request.output_dir.empty() ? request.output_dir
                                                : text_or(member(project, "output_dir"),
                                                          path_text(u8_path(inspected_dir) / u8_path(PROJECT_OUTPUT_FOLDER)));
  // The clock's now() is truncated to an integer before it goes into the batch id; for example,
  // 12.9 gives "project_12_" followed by 6 random hex digits.
  plan.batch_id = "project_" + std::to_string(static_cast<long long>(ctx_.clock.now())) + "_" + hex_digits(6);
  plan.created_at = ctx_.clock.local_time_text();

  Json jobs = Json::array();
  const std::vector<Json>& accounts = plan.assignment.accounts;
  for (std::size_t i = 0; i < inspected_groups.size(); ++i) {
    const Json& group = inspected_groups[i];
    const Json& account = accounts.at(i);
    if (plan.dry_run) {
      jobs.push_back(build_job(plan, group, account, "preview", "模拟预览，不会打开浏览器", ""));
    } else {
      // The bounds check treats a missing retry_of entry as no repeat; a repeating job gets the
      // second message and carries retry_of.
      const std::string& repeats = i < retry_of.size() ? retry_of[i] : std::string();
      jobs.push_back(build_job(plan, group, account, "queued",
                               repeats.empty() ? "等待执行" : "失败任务已重新建立，将完整重传提示词和全部资产",
                               repeats));
    }
  }

  // Preview jobs are stored as well, but only a real start marks the store running and asks for
  // the first tick after FIRST_TICK_DELAY_MS.
  append_jobs(jobs);
  if (!plan.dry_run) {
    store_.set_running(true);
    schedule_tick(FIRST_TICK_DELAY_MS);
  }
  refresh_project_status();
  // A failed write throws here, after the jobs are already in the store and, on a real start, the
  // first tick is already scheduled.
  save_jobs();
  return start_result(plan, jobs);
}

}  // namespace tav
