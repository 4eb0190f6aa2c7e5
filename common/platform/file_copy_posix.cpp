/*
 * Copies a file onto the target, replacing any existing one, through std::filesystem::copy_file.
 */
#include "common/file_copy.h"

namespace tav {

void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace tav
