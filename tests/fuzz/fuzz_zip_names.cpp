// The updater's checks of where an update may write: member names, the installation target,
// and whole packages extracted into a scratch folder that nothing may leave.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/zip_reader.h"
#include "tests/support/temp_dir.h"
#include "updater/installer.h"

namespace fs = std::filesystem;

namespace {

// An empty result means the name was rejected. Any other result must be relative, with no root and
// no ".", ".." or empty component.
void check_member_name(const std::string& name) {
  const fs::path relative = tav::updater::member_relative_path(name);
  if (relative.empty()) return;
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) std::abort();
  for (const fs::path& part : relative) {
    if (part == ".." || part == "." || part.empty()) std::abort();
  }
}

// Extraction may write below `destination` only, and never a link.
void check_confined(const fs::path& scratch, const fs::path& destination) {
  // After extraction, scratch may hold only the package and the out folder.
  for (const auto& entry : fs::directory_iterator(scratch)) {
    if (entry.path().filename() != "package.zip" && entry.path().filename() != "out") std::abort();
  }
  // The out folder may hold only the staging folder itself.
  for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
    if (entry.path() != destination) std::abort();
  }
  std::error_code ec;
  // The error_code form ends the walk on an unreadable entry instead of throwing. Any symlink
  // anywhere below destination aborts.
  for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id in the folder name keeps parallel fuzzing processes apart.
  static const fs::path scratch = fs::temp_directory_path() / ("tavrine-fuzz-zip-" + std::to_string(getpid()));
  FuzzedDataProvider input(data, size);
  // The input picks one of three checks: a single member name, the installation target, or a whole
  // package.
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      check_member_name(input.ConsumeRemainingBytesAsString());
      break;
    case 1:
      try {
        const fs::path target = tav::updater::safe_target(input.ConsumeRemainingBytesAsString());
        // A target that is accepted must be absolute and have at least three path components.
        if (!target.is_absolute() || std::distance(target.begin(), target.end()) < 3) std::abort();
      } catch (const tav::updater::UpdaterError&) {
      } catch (const fs::filesystem_error&) {
      }
      break;
    default: {
      const fs::path package = scratch / "package.zip";
      const fs::path destination = scratch / "out" / "staging";
      // Clearing scratch on every run keeps leftovers from an earlier input from tripping
      // check_confined.
      fs::remove_all(scratch);
      fs::create_directories(destination);
      tav::testing::write_file(package, input.ConsumeRemainingBytesAsString());
      try {
        tav::ZipReader zip(package);
        // Names as the zip reader sees them must also pass check_member_name.
        for (const tav::ZipEntry& entry : zip.entries()) check_member_name(entry.name);
      } catch (const tav::ZipError&) {
      }
      try {
        tav::updater::safe_extract(package, destination);
      } catch (const tav::updater::UpdaterError&) {
      } catch (const tav::ZipError&) {
      } catch (const fs::filesystem_error&) {
      }
      // Confinement is checked whether extraction succeeded or threw.
      check_confined(scratch, destination);
      break;
    }
  }
  return 0;
}
