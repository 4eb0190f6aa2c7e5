#pragma once
// Installing an update package into an installation folder, with a roll-back of every file it
// touched when anything fails.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/diagnostics.h"
#include "common/process.h"

namespace tav::updater {

// A failure whose text is the message left for the user.
struct UpdaterError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr const char* WORK_FOLDER = ".tavrine-update";
inline constexpr const char* MACOSX_FOLDER = "__MACOSX";

// The absolute, resolved target; refuses a drive root, the home folder and paths of fewer
// than three components counting the root.
std::filesystem::path safe_target(const std::filesystem::path& path);

// A member name as a relative path below the extraction folder, with "\" taken as a separator;
// empty when it is absolute, names a drive or climbs out with "..".
std::filesystem::path member_relative_path(const std::string& name);

// Checks every member name (and where every link member points) before writing anything.
// Link members are never created.
void safe_extract(const std::filesystem::path& package, const std::filesystem::path& destination);

// The folder whose content is the new installation ("__MACOSX" ignored).
std::filesystem::path payload_root(const std::filesystem::path& staging);

// "TavrineDesk*.exe" (extension in any case) or the platform's own program name.
bool is_main_program(const std::filesystem::path& file_name);

struct InstallOptions {
  // File name of the running updater: never replaced.
  std::filesystem::path self_name;
  ProcessSpawner* spawner = nullptr;  // starts the launch program; nothing started when null
  Diagnostics* diagnostics = nullptr;  // every step and every roll-back is written here when set
};

void install(const std::filesystem::path& package, const std::filesystem::path& target,
             const std::filesystem::path& launch, const InstallOptions& options);

}  // namespace tav::updater
