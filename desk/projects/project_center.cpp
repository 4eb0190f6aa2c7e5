#include "desk/projects/project_center.h"

#include "desk/projects/project_store.h"

namespace tav {

std::vector<ProjectCenterRow> project_center_rows(const ProjectStore& store) {
  std::vector<ProjectCenterRow> rows;
  rows.reserve(store.records().size());
  for (const Json& record : store.records()) {
    const Json r = store._project_control_record(record);
    const std::string groups = value_text(r["group_count"]);
    rows.push_back(ProjectCenterRow{text_or_empty(r["id"]), text_or_empty(r["name"]), text_or_empty(r["project_dir"]),
                                    groups, value_text(r["submitted_groups"]) + " / " + groups,
                                    value_text(r["captured_videos"]), text_or_empty(r["updated_at"])});
  }
  return rows;
}

std::string delete_project_question(const std::string& name) {
  return "只从工作台删除“" + name + "”的记录。\n不会删除本机素材，确定继续吗？";
}

}  // namespace tav
