#include "desk/projects/project_center.h"

#include <unordered_map>

#include "desk/projects/project_store.h"

namespace tav {

std::vector<ProjectCenterRow> project_center_rows(const ProjectStore& store) {
  // The fields of control_record this table shows, without copying each project's
  // groups, and the job counts of all projects in one pass over the jobs.
  const std::unordered_map<std::string, ProjectJobTally> tallies = store.jobs().tallies();
  std::vector<ProjectCenterRow> rows;
  rows.reserve(store.records().size());
  for (const Json& record : store.records()) {
    std::string id = text_or_empty(member(record, "id"));
    const Json& group_list = member(record, "groups");
    const std::string groups = std::to_string(group_list.is_array() ? group_list.size() : 0);
    const auto tally = tallies.find(id);
    const ProjectJobTally counts = tally != tallies.end() ? tally->second : ProjectJobTally{};
    const Json& updated = member(record, "updated_at");
    rows.push_back(ProjectCenterRow{
        std::move(id), text_or_empty(member(record, "name")), text_or_empty(member(record, "project_dir")), groups,
        std::to_string(counts.submitted_groups) + " / " + groups, std::to_string(counts.captured_videos),
        updated.is_null() ? std::string() : value_text(updated)});
  }
  return rows;
}

std::string delete_project_question(const std::string& name) {
  return "只从工作台删除“" + name + "”的记录。\n不会删除本机素材，确定继续吗？";
}

}  // namespace tav
