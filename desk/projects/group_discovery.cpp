/*
 * Decides which folders of a project are groups. The project folder itself counts when it has
 * material. Otherwise a depth-first walk over real sub-folders keeps each folder with material
 * without entering it, and the kept relative paths are naturally sorted before being joined back
 * to the project folder.
 */
#include "desk/projects/group_discovery.h"

#include <utility>

#include "common/paths.h"
#include "desk/projects/file_kinds.h"
#include "desk/projects/prompt_files.h"

namespace tav {

namespace fs = std::filesystem;

GroupFolders discover_project_group_folders(const fs::path& project_dir) {
  if (folder_has_project_material(project_dir)) return {{project_dir}, "single_group"};

  std::vector<fs::path> found;  // relative to the project folder
  // Top-down, depth first, each folder's children in listing order.
  std::vector<std::pair<fs::path, int>> pending;
  auto push_children = [&](const fs::path& relative, int depth) {
    const std::vector<std::string> names = child_folder_names(project_dir / relative);
    // Pushed in reverse so that the stack pops them in listing order.
    for (auto it = names.rbegin(); it != names.rend(); ++it) pending.emplace_back(relative / u8_path(*it), depth + 1);
  };
  push_children(fs::path(), 0);
  while (!pending.empty()) {
    auto [relative, depth] = std::move(pending.back());
    pending.pop_back();
    if (folder_has_project_material(project_dir / relative)) {
      found.push_back(std::move(relative));  // groups never nest: not entered
    } else if (depth < MAX_GROUP_DEPTH) {
      push_children(relative, depth);
    }
  }
  natural_sort(found, [](const fs::path& p) { return path_text(fs::path(p).make_preferred()); });

  GroupFolders result{{}, "recursive_project_root"};
  for (const auto& relative : found) result.folders.push_back(project_dir / relative);
  return result;
}

}  // namespace tav
