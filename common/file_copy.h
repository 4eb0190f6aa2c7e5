#pragma once
// Copying a file over one that may already exist. std::filesystem's overwrite_existing cannot be
// relied on for this: MinGW's libstdc++ 12 refuses an existing target with "File exists".
#include <filesystem>

namespace tav {

// Copies the contents and permission bits of the regular file `from` to `to`, replacing `to` when
// it exists. Throws filesystem_error naming both paths; `from` is never changed.
void copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tav
