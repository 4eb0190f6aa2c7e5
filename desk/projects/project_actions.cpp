#include "desk/projects/project_actions.h"

#include "common/text.h"
#include "desk/projects/inspection.h"
#include "desk/projects/payload_fields.h"
#include "desk/projects/project_store.h"

namespace tav {

void register_project_actions(ActionTable& table, ProjectStore& store) {
  table.add("inspect_project", [](const Json& payload) {
    const std::string project_dir = payload_text(payload, "project_dir").value_or("");
    std::string preference = trim(payload_text(payload, "prompt_preference").value_or(""));
    if (preference.empty()) preference = "txt";
    return inspection_for_control(inspect_project_folder(project_dir, member(payload, "groups"), preference));
  });
  table.add("list_projects", [&store](const Json&) { return Json{{"projects", store.list_projects()}}; });
  table.add("create_project_record", [&store](const Json& payload) { return store.create_project_record(payload); });
  table.add("update_project_record", [&store](const Json& payload) { return store.update_project_record(payload); });
  table.add("delete_project_record", [&store](const Json& payload) { return store.delete_project_record(payload); });
}

}  // namespace tav
