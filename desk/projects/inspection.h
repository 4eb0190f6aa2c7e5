#pragma once
// Reading a project folder into groups (the whole inspection).
#include <string>
#include <vector>

#include "common/json_store.h"

namespace tav {

// A group a caller names: its folder, and the prompt file to use ("" lets the folder's own be found).
struct GroupChoice {
  std::string folder;
  std::string prompt_file;
};

// Groups as the control API and the project records give them: folder texts or {folder,
// prompt_file} objects; anything else is a choice without a folder, which the inspection refuses.
// Anything but an array names no groups.
std::vector<GroupChoice> group_choices(const Json& groups);

// An inspection that also knows which group each of its warnings belongs to.
// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct FolderReading {
  Json inspection;
  std::vector<std::size_t> warning_groups;  // per warning, the index of its group
};

// The whole inspection; no groups lets it discover them. Throws like inspect_project_folder.
FolderReading read_project_folder(const std::string& project_dir, const std::vector<GroupChoice>& groups,
                                  const std::string& prompt_preference);

// The reading as if only the groups whose `keep` is true had been given, without reading again.
Json narrowed_inspection(FolderReading reading, const std::vector<bool>& keep);

// The inspection result: project_dir, groups, warnings, scope. `groups` given as a non-empty
// array of folder texts or {folder, prompt_file} objects names the groups; anything else lets
// the inspection discover them. Only reads; throws UserError with the user's message.
Json inspect_project_folder(const std::string& project_dir, const Json& groups = Json(),
                            const std::string& prompt_preference = "txt");

// The result for the control API: no prompt texts, no attachment paths.
Json inspection_for_control(const Json& inspection);

}  // namespace tav
