/*
 * Turns successive snapshots of the job list into activity history entries. baseline remembers
 * each job's status by id without reporting anything. observe compares a new list with that
 * memory, records one entry through the context for every new or changed non-preview job, and then
 * makes the new list the memory. job_status_label gives each entry its status word.
 */
#include "desk/automation/job_activity.h"

#include <array>
#include <utility>

#include "desk/automation/job_status.h"

namespace tav {

namespace {

std::string text_of(const Json& job, const char* key) { return text_or_empty(member(job, key)); }

}  // namespace

std::string job_status_label(const std::string& status) {
  // A linear scan over eleven pairs; a status not listed is returned as it stands.
  static constexpr std::array<std::pair<const char*, const char*>, 11> kLabels{{
      {"preview", "预览"},
      {"queued", "排队中"},
      {"launching", "启动浏览器"},
      {"preparing", "扩展已接单"},
      {"uploading", "上传中"},
      {"ready", "已就绪"},
      {"submitted", "已点击生成"},
      {"generating", "生成中"},
      {"error", "失败"},
      {"needs_login", "需要登录"},
      {"paused", "已暂停"},
  }};
  for (const auto& [value, label] : kLabels) {
    if (status == value) return label;
  }
  return status;
}

void JobActivity::baseline(const Json& jobs) {
  seen_.clear();
  // A non-array list still clears the memory, so the next observe reports every job.
  if (!jobs.is_array()) return;
  for (const Json& job : jobs) {
    // Non-object entries are skipped; with duplicate ids the later job's status is kept.
    if (job.is_object()) seen_[text_of(job, "id")] = text_of(job, "status");
  }
}

void JobActivity::observe(const Json& jobs, Context& ctx) {
  // Unlike baseline, a non-array list here leaves the memory as it was.
  if (!jobs.is_array()) return;
  std::map<std::string, std::string> now;
  for (const Json& job : jobs) {
    if (!job.is_object()) continue;
    const std::string id = text_of(job, "id");
    const std::string status = text_of(job, "status");
    now[id] = status;
    const auto it = seen_.find(id);
    // A preview job is skipped but still remembered in now, so its later change out of preview is
    // reported.
    if ((it != seen_.end() && it->second == status) || job_status(job) == JobStatus::preview) continue;
    ActivityEntry entry;
    const JobStatus parsed = job_status(job);
    // Only error and needs_login count as failures; a paused job does not.
    entry.failure = parsed == JobStatus::error || parsed == JobStatus::needs_login;
    entry.time = text_of(job, "updated_at");
    entry.group = text_of(job, "group");
    entry.account = text_of(job, "account_name");
    entry.status = job_status_label(status);
    entry.text = text_of(job, "message");
    ctx.record_activity(std::move(entry));
  }
  seen_ = std::move(now);  // jobs that left the list are forgotten
}

}  // namespace tav
