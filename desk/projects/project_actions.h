#pragma once
// The control actions of the project records and the folder inspection.
#include "desk/core/action_table.h"

namespace tav {

class ProjectStore;

// inspect_project, list_projects, create_project_record, update_project_record,
// delete_project_record.
void register_project_actions(ActionTable& table, ProjectStore& store);

}  // namespace tav
