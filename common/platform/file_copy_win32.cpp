#include <windows.h>

#include <system_error>

#include "common/file_copy.h"

namespace tav {

void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Replaces an existing target; the attributes (read-only among them) come along.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    throw std::filesystem::filesystem_error("cannot copy", from, to,
                                            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

}  // namespace tav
