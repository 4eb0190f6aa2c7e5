/*
 * Keeps the project job list in memory as a JSON array, loads it from and writes it to the data
 * root's jobs file, and batches edits into one deferred write. Edits through change, append and
 * the video library setters all call changed(), which marks the list unsaved and posts at most one
 * flush to the event loop; that flush writes the file and tells the listener. Lookups and tallies
 * scan the whole list on each call.
 */
#include "desk/automation/job_store.h"

#include "desk/automation/job_rules.h"
#include "desk/automation/job_status.h"
#include "desk/core/data_root.h"

namespace tav {

namespace {

bool has_id(const Json& job, const std::string& id) {
  const Json& value = member(job, "id");
  return value.is_string() && value.get_ref<const std::string&>() == id;
}

}  // namespace

// Linear scan from the front, so with duplicate ids this returns the first match while
// last_index_of returns the last.
const Json* JobStore::find(const std::string& job_id) const {
  for (const auto& job : jobs_) {
    if (has_id(job, job_id)) return &job;
  }
  return nullptr;
}

Json* JobStore::find_mutable(const std::string& job_id) {
  for (auto& job : jobs_) {
    if (has_id(job, job_id)) return &job;
  }
  return nullptr;
}

// running_ is cleared before save() so the flag and the rewritten list agree; a failing write
// propagates to the caller.
void JobStore::load() {
  Json jobs = read_json(ctx_.data.project_jobs_file(), Json::array());
  jobs_ = jobs.is_array() ? std::move(jobs) : Json::array();
  for (auto& job : jobs_) {
    if (job.is_object() && is_interrupted_by_restart(job_status(job))) set_job_status(job, JobStatus::paused);
  }
  running_ = false;
  save();
}

void JobStore::save() {
  write_json(ctx_.data.project_jobs_file(), jobs_);
  unsaved_ = false;
}

Json& JobStore::change(std::size_t index) {
  changed();
  return jobs_.at(index);
}

std::optional<std::size_t> JobStore::last_index_of(const std::string& job_id) const {
  // Counts down with i-- > 0 so an empty list ends at once without unsigned wraparound; with 3
  // jobs i takes 2, 1, 0.
  for (std::size_t i = jobs_.size(); i-- > 0;) {
    if (has_id(jobs_[i], job_id)) return i;
  }
  return std::nullopt;
}

// flush_posted_ coalesces: any number of changes before the posted task runs cost one write. The
// task holds only a weak_ptr to alive_, so after the store is destroyed lock() fails and flush is
// skipped.
void JobStore::changed() {
  unsaved_ = true;
  if (flush_posted_) return;
  flush_posted_ = true;
  ctx_.loop.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) flush();
  });
}

void JobStore::flush() {
  // Cleared first so a change made after this point posts a fresh flush; if save throws, unsaved_
  // stays true and the next flush tries again.
  flush_posted_ = false;
  if (!unsaved_) return;
  try {
    save();
    unsaved_ = false;
  } catch (const std::exception& e) {
    ctx_.diag().caught("job store: saving project_jobs.json", e, DiagnosticLevel::error);
    ctx_.set_status("任务列表保存失败：" + std::string(e.what()));
  }
  ctx_.listener.jobs_changed();
}

void JobStore::append(const Json& jobs) {
  for (const auto& job : jobs) jobs_.push_back(job);
  // Drops from the front: with the limit exceeded by k, the k oldest jobs are erased.
  if (jobs_.size() > static_cast<std::size_t>(MAX_PROJECT_JOBS)) {
    jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(jobs_.size() - MAX_PROJECT_JOBS));
  }
  changed();
}

bool JobStore::set_captured_videos(const std::string& job_id, long long count) {
  Json* job = find_mutable(job_id);
  if (!job) return false;
  (*job)["captured_video_count"] = count;
  (*job)["updated_at"] = ctx_.clock.local_time_text();
  changed();
  return true;
}

bool JobStore::set_download_state(const std::string& job_id, const std::string& state,
                                  const std::optional<std::string>& message) {
  Json* job = find_mutable(job_id);
  if (!job) return false;
  (*job)["download_status"] = state;
  if (message) (*job)["message"] = *message;
  changed();
  return true;
}

bool JobStore::finish_download(const std::string& job_id, const std::string& state, const std::string& message) {
  if (!set_download_state(job_id, state, message)) return false;
  (*find_mutable(job_id))["updated_at"] = ctx_.clock.local_time_text();
  return true;
}

ProjectJobTally JobStore::tally(const std::string& project_id) const {
  ProjectJobTally tally;
  for (const Json& job : jobs_) {
    if (job_text(job, "project_id") != project_id) continue;
    if (job_status(job) == JobStatus::submitted) ++tally.submitted_groups;
    tally.captured_videos += int_value(member(job, "captured_video_count"), 0);
  }
  return tally;
}

std::unordered_map<std::string, ProjectJobTally> JobStore::tallies() const {
  std::unordered_map<std::string, ProjectJobTally> all;
  for (const Json& job : jobs_) {
    // operator[] creates an entry for every distinct project_id, even for projects with no
    // submitted jobs and no videos.
    ProjectJobTally& tally = all[job_text(job, "project_id")];
    if (job_status(job) == JobStatus::submitted) ++tally.submitted_groups;
    tally.captured_videos += int_value(member(job, "captured_video_count"), 0);
  }
  return all;
}

bool JobStore::has_feeding_job(const std::string& project_id) const {
  for (const Json& job : jobs_) {
    if (job_text(job, "project_id") == project_id && is_feeding(job_status(job))) return true;
  }
  return false;
}

}  // namespace tav
