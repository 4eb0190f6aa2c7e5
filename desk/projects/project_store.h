#pragma once
// Project records: the saved folder, groups, assignment and download settings of a project.
// Records stay Json objects in WorkbenchState::projects, in creation order (projects.json).
#include <string>

#include "common/json_store.h"
#include "desk/core/context.h"

namespace tav {

inline constexpr const char* PROJECT_OUTPUT_FOLDER = "Tavrine工作台_无水印视频";

class ProjectStore {
 public:
  explicit ProjectStore(Context& ctx) : ctx_(ctx) {}

  // First record whose id or name equals the trimmed selector. UserError "没有找到项目：{selector}".
  Json& _find_project(const std::string& selector);

  // The record as it leaves this store, with defaults filled in and the job counters.
  Json _project_control_record(const Json& record) const;
  // Control records of all projects, in list order.
  Json list_projects() const;

  // {project, inspection: {group_count, warnings}}. Refuses before any change.
  Json create_project_record(const Json& payload);
  // {project, warnings}. Every check (inspection included) comes before any change.
  Json update_project_record(const Json& payload);
  // {deleted, project_id, note}. Refused while a job of the project is queued or feeding.
  Json delete_project_record(const Json& payload);

 private:
  Json& find_for_change(const Json& payload);
  bool name_taken(const std::string& name, const Json* except) const;
  // Writes projects.json and announces the change; a failed write keeps the change in memory.
  void commit();

  Context& ctx_;
};

}  // namespace tav
