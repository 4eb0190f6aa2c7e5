#pragma once
// Project records: the saved folder, groups, assignment and download settings of a project.
// This class owns them (projects.json, Json objects in creation order); others read them
// through its views and change them through its operations. UI thread only.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// A new project. Texts are trimmed; an empty name is the folder's, an empty preference "txt", an
// empty mode "manual".
// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct ProjectDraft {
  std::string name;
  std::string project_dir;
  std::string prompt_preference;
  std::string assignment_mode;
  std::vector<std::string> account_pool;   // account ids or names
  Json account_mappings = Json::object();  // group -> account id or name, all texts
  bool auto_submit = true;
  bool auto_download = true;
  std::string output_dir;  // empty: beside the material
};

// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct CreatedProject {
  Json record;  // as stored
  std::size_t group_count = 0;
  Json warnings = Json::array();
};

// A change of the project `project` (id or name): only the members with a value change. Texts are
// trimmed. The groups are re-read from the folder whatever changed.
// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct ProjectEdit {
  std::string project;
  std::optional<std::string> name;
  std::optional<std::string> project_dir;
  std::optional<std::string> prompt_preference;
  std::optional<std::string> assignment_mode;
  std::optional<std::string> output_dir;
  std::optional<bool> auto_submit;
  std::optional<bool> auto_download;
  std::optional<std::vector<std::string>> account_pool;
  std::optional<Json> account_mappings;  // as in ProjectDraft
  std::optional<Json> groups;            // {folder, group, prompt_file} each, in the chosen order
};

// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct UpdatedProject {
  Json record;  // as stored
  std::size_t group_count = 0;
  Json warnings = Json::array();
};

class ProjectStore {
 public:
  ProjectStore(Context& ctx, const ProjectJobs& jobs) : ctx_(ctx), jobs_(jobs) {}

  const Json& records() const { return projects_; }
  // Reads projects.json of the active data root; anything but a list reads as empty.
  void load();

  // First record whose id or name equals the trimmed selector. UserError "没有找到项目：{selector}".
  const Json& find_project(const std::string& selector) const;

  // The record as it leaves this store, with defaults filled in and the job counters.
  Json control_record(const Json& record) const;
  // Control records of all projects, in list order.
  Json list_projects() const;
  const ProjectJobs& jobs() const { return jobs_; }

  // Refuses before any change.
  CreatedProject create(const ProjectDraft& draft);
  // Every check (inspection included) comes before any change.
  UpdatedProject update(const ProjectEdit& edit);
  // The removed project's id. Refused while a job of the project is queued or feeding.
  std::string remove(const std::string& selector);

 private:
  Json& find_mutable(const std::string& selector);
  bool name_taken(const std::string& name, const Json* except) const;
  // Writes projects.json and announces the change; a failed write keeps the change in memory.
  void commit();

  friend struct testing::RecordSeam;

  Context& ctx_;
  const ProjectJobs& jobs_;
  Json projects_ = Json::array();
};

}  // namespace tav
