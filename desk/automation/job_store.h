#pragma once
// The project job list (project_jobs.json) and the run flags. This class owns them: others read
// the views below and change jobs only through its operations, and it decides when the list is
// written. UI thread only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/json_store.h"
#include "desk/core/context.h"
#include "desk/core/record_seam.h"
#include "desk/projects/project_store.h"

namespace tav {

class JobStore : public ProjectJobs {
 public:
  explicit JobStore(Context& ctx) : ctx_(ctx) {}
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  // The jobs in creation order (the newest MAX_PROJECT_JOBS).
  const Json& records() const { return jobs_; }
  // The first job with this id, or null.
  const Json* find(const std::string& job_id) const;
  // A project run is on: the launcher keeps starting queued jobs.
  bool running() const { return running_; }

  // Reads the active data root's list (anything but a list reads as empty), pauses the jobs a
  // restart interrupted, ends any run and writes the list back.
  void load();
  // Writes project_jobs.json now; throws the system's failure.
  void save();

  // The automation's edits. The job at `index` of records(), to be changed at once: the list
  // counts as changed, and the next flush writes it unless a save comes first.
  Json& change(std::size_t index);
  // Where the last job with this id is in records().
  std::optional<std::size_t> last_index_of(const std::string& job_id) const;
  // Appends new jobs; the oldest go beyond MAX_PROJECT_JOBS.
  void append(const Json& jobs);
  // The run flags: a project run is on; a launcher tick is under way (ticks do not nest).
  void set_running(bool on) { running_ = on; }
  bool launching() const { return launching_; }
  void set_launching(bool on) { launching_ = on; }

  // The video library's operations. Each returns false (nothing changed) when the job is gone.
  // A change reaches project_jobs.json through flush, which runs by itself after the turn in
  // which the list changed, so a burst of changes costs one write.
  // The number of the job's videos that took a slot, with the time of the change.
  bool set_captured_videos(const std::string& job_id, long long count);
  // The download state text ("等待视频 1/3", "下载中", ...), with a message when given.
  bool set_download_state(const std::string& job_id, const std::string& state,
                          const std::optional<std::string>& message = std::nullopt);
  // The end of an ordered download: state, message and the time of the change.
  bool finish_download(const std::string& job_id, const std::string& state, const std::string& message);
  // Writes project_jobs.json and announces the change when an operation above changed the list
  // since the last flush; callers that need the change on the disk now may run it earlier. A
  // failed write shows in the status line and is tried again by the next flush.
  void flush();

  // ProjectJobs: what the project records show of their jobs.
  ProjectJobTally tally(const std::string& project_id) const override;
  std::unordered_map<std::string, ProjectJobTally> tallies() const override;
  bool has_feeding_job(const std::string& project_id) const override;

 private:
  friend struct testing::RecordSeam;

  Json* find_mutable(const std::string& job_id);
  // Marks the list changed and posts one flush for the turn.
  void changed();

  Context& ctx_;
  Json jobs_ = Json::array();
  bool running_ = false;
  bool launching_ = false;
  bool unsaved_ = false;
  bool flush_posted_ = false;
  // A posted flush runs only while the store lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav
