#pragma once
// A folder's entries with each one's type and, for files, size, in one pass. The standard
// listing leaves the size (and on Windows the type too) to a look-up per file by its full path,
// which costs more than the listing itself in a folder of media.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct ListedEntry {
  std::string name;           // UTF-8
  bool folder = false;        // a folder, the link followed
  bool regular_file = false;  // a regular file, the link followed
  bool link = false;          // the entry itself is a symbolic link (or a junction)
  std::uintmax_t size = 0;    // of a regular file, the link followed (see wants_size)
};

struct FolderEntries {
  bool listed = false;    // false when the folder cannot be listed (or reading it failed)
  bool too_many = false;  // more than `limit` entries: listing stopped after `limit` of them
  std::vector<ListedEntry> entries;  // in the order the file system gives
};

// `wants_size`, when given, names the files whose size is needed: the others may be left at 0
// (on Linux a size costs a look-up per file, on Windows it comes with the listing).
FolderEntries list_folder(const std::filesystem::path& folder, std::size_t limit,
                          bool (*wants_size)(std::string_view name) = nullptr);

}  // namespace tav
