#pragma once
// Paths of the programs' folders and small path helpers. Texts are UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

std::filesystem::path u8_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);

// An environment variable as UTF-8; nothing when unset.
std::optional<std::string> env_var(const char* name);
std::filesystem::path home_dir();
std::filesystem::path executable_path();
std::filesystem::path executable_dir();

// "OrlentaMultiLauncher" in LOCALAPPDATA, or in the home folder when that is unset.
std::filesystem::path settings_home();
// "OrlentaMultiLauncher/data" in LOCALAPPDATA, or beside the program when that is unset.
std::filesystem::path default_data_root();

// Read-only resources shipped beside the program ("resources" next to the executable).
std::filesystem::path resource_dir();
std::filesystem::path resource_path(std::string_view name);

// First candidate that is not empty and names an existing regular file, normalised; "" otherwise.
std::string first_existing(const std::vector<std::string>& candidates);

// "~" and "~/..." at the start become the home folder.
std::filesystem::path expand_user(const std::filesystem::path& path);

// Absolute, with symbolic links resolved as far as the path exists.
std::filesystem::path absolute_resolved(const std::filesystem::path& path);

// True when `child` (resolved) lies inside `parent` (resolved) or is it; case-insensitive on Windows.
bool path_within(const std::filesystem::path& child, const std::filesystem::path& parent);

// Owner read/write only where the platform has such modes; failures are ignored.
void restrict_to_owner(const std::filesystem::path& path);

}  // namespace tav
