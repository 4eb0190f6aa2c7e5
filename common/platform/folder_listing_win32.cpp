/*
 * Lists a folder's entries with FindFirstFileExW and FindNextFileW, skipping "." and "..", and
 * records for each its name, whether it is a link, a folder or a regular file, and a regular
 * file's size. Links are described by their target, looked up through std::filesystem; other
 * entries take type and size straight from the find data. Reaching the limit stops early with
 * too_many set, and an enumeration ending in any error other than ERROR_NO_MORE_FILES returns no
 * entries with listed false.
 */
#include <windows.h>

#include <memory>
#include <system_error>

#include "common/folder_listing.h"
#include "common/paths.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};

bool is_link(const WIN32_FIND_DATAW& data) {
  // Other reparse points (cloud placeholders, deduplicated files) are ordinary files here.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

}  // namespace

FolderEntries list_folder(const fs::path& folder, std::size_t limit, bool (* /*wants_size*/)(std::string_view)) {
  FolderEntries out;
  WIN32_FIND_DATAW data{};
  // FindExInfoBasic skips the short 8.3 names, and FIND_FIRST_EX_LARGE_FETCH asks for larger
  // batches per call.
  const HANDLE first = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
  if (first == INVALID_HANDLE_VALUE) {
    // Nothing matched at all: only the root of an empty drive lists no "." and "..".
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = GetFileAttributesW(folder.c_str());
      out.listed = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    return out;
  }
  const std::unique_ptr<void, FindCloser> find(first);
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    // The check comes before the push, so with a limit of 2 a third entry sets too_many while two
    // are kept.
    if (out.entries.size() == limit) {
      out.too_many = true;
      out.listed = true;
      return out;
    }
    ListedEntry entry;
    entry.name = path_text(fs::path(name));
    entry.link = is_link(data);
    if (entry.link) {
      // The listing describes the link itself: its target is looked up.
      std::error_code ec;
      const fs::path target = folder / name;
      const fs::file_type type = fs::status(target, ec).type();
      entry.folder = type == fs::file_type::directory;
      entry.regular_file = type == fs::file_type::regular;
      if (entry.regular_file) {
        const std::uintmax_t size = fs::file_size(target, ec);
        entry.size = ec ? 0 : size;
      }
    } else {
      entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.regular_file = !entry.folder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
      // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
      if (entry.regular_file) entry.size = (std::uintmax_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    }
    out.entries.push_back(std::move(entry));
  } while (FindNextFileW(first, &data));
  out.listed = GetLastError() == ERROR_NO_MORE_FILES;
  if (!out.listed) out.entries.clear();
  return out;
}

}  // namespace tav
