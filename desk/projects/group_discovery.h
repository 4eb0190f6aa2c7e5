#pragma once
// Which folders of a project are groups.
#include <filesystem>
#include <string>
#include <vector>

namespace tav {

inline constexpr int MAX_GROUP_DEPTH = 8;

struct GroupFolders {
  std::vector<std::filesystem::path> folders;
  std::string scope;  // "single_group" or "recursive_project_root"
};

// The project folder itself when it has material; else every folder with material below it,
// at most MAX_GROUP_DEPTH levels down, never inside another group, never through a link, in
// natural order of the relative path. `folders` is empty when nothing was found.
GroupFolders discover_project_group_folders(const std::filesystem::path& project_dir);

}  // namespace tav
