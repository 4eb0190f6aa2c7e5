#pragma once
// Project records: the saved folder, groups, assignment and download settings of a project.
// This class owns them (projects.json, Json objects in creation order); others read them
// through its views and change them through its operations. UI thread only.
#include <string>
#include <unordered_map>

#include "common/json_store.h"
#include "desk/core/context.h"
#include "desk/core/record_seam.h"

namespace tav {

inline constexpr const char* PROJECT_OUTPUT_FOLDER = "Tavrine工作台_无水印视频";

struct ProjectJobTally {
  long long submitted_groups = 0;  // jobs waiting for the site's confirmation
  long long captured_videos = 0;
};

// What the project records need of the jobs, which the automation's job store owns.
class ProjectJobs {
 public:
  virtual ~ProjectJobs() = default;
  virtual ProjectJobTally tally(const std::string& project_id) const = 0;
  // The tallies of every project with jobs, in one pass over them.
  virtual std::unordered_map<std::string, ProjectJobTally> tallies() const = 0;
  // A job of the project is queued or being fed: the record must not go.
  virtual bool has_feeding_job(const std::string& project_id) const = 0;
};

class ProjectStore {
 public:
  ProjectStore(Context& ctx, const ProjectJobs& jobs) : ctx_(ctx), jobs_(jobs) {}

  const Json& records() const { return projects_; }
  // Reads projects.json of the active data root; anything but a list reads as empty.
  void load();

  // First record whose id or name equals the trimmed selector. UserError "没有找到项目：{selector}".
  const Json& _find_project(const std::string& selector) const;

  // The record as it leaves this store, with defaults filled in and the job counters.
  Json _project_control_record(const Json& record) const;
  // Control records of all projects, in list order.
  Json list_projects() const;
  const ProjectJobs& jobs() const { return jobs_; }

  // {project, inspection: {group_count, warnings}}. Refuses before any change.
  Json create_project_record(const Json& payload);
  // {project, warnings}. Every check (inspection included) comes before any change.
  Json update_project_record(const Json& payload);
  // {deleted, project_id, note}. Refused while a job of the project is queued or feeding.
  Json delete_project_record(const Json& payload);

 private:
  Json& find_mutable(const std::string& selector);
  Json& find_for_change(const Json& payload);
  bool name_taken(const std::string& name, const Json* except) const;
  // Writes projects.json and announces the change; a failed write keeps the change in memory.
  void commit();

  friend struct testing::RecordSeam;

  Context& ctx_;
  const ProjectJobs& jobs_;
  Json projects_ = Json::array();
};

}  // namespace tav
