#pragma once
// Reading a project folder into groups (the whole inspection).
#include <string>

#include "common/json_store.h"

namespace tav {

// The inspection result: project_dir, groups, warnings, scope. `groups` given as a non-empty
// array of folder texts or {folder, prompt_file} objects names the groups; anything else lets
// the inspection discover them. Only reads; throws UserError with the user's message.
Json inspect_project_folder(const std::string& project_dir, const Json& groups = Json(),
                            const std::string& prompt_preference = "txt");

// The result for the control API: no prompt texts, no attachment paths.
Json inspection_for_control(const Json& inspection);

}  // namespace tav
