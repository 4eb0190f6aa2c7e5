#include <windows.h>

#include <limits>
#include <system_error>

#include "common/durable_file.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD err) {
  throw fs::filesystem_error(what, path, std::error_code(static_cast<int>(err), std::system_category()));
}

}  // namespace

void write_file_synced(const fs::path& path, std::string_view bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open for writing", path, GetLastError());
  std::size_t done = 0;
  DWORD err = ERROR_SUCCESS;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = left > (std::numeric_limits<DWORD>::max)() / 2 ? (std::numeric_limits<DWORD>::max)() / 2
                                                                       : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      err = GetLastError();
      break;
    }
    done += written;
  }
  if (err == ERROR_SUCCESS && !FlushFileBuffers(file)) err = GetLastError();
  if (!CloseHandle(file) && err == ERROR_SUCCESS) err = GetLastError();
  if (err != ERROR_SUCCESS) {
    std::error_code ignored;
    fs::remove(path, ignored);
    fail("cannot write", path, err);
  }
}

void append_file_synced(const fs::path& path, std::string_view bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open for appending", path, GetLastError());
  LARGE_INTEGER before{};
  DWORD err = SetFilePointerEx(file, LARGE_INTEGER{}, &before, FILE_END) ? ERROR_SUCCESS : GetLastError();
  std::size_t done = 0;
  while (err == ERROR_SUCCESS && done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = left > (std::numeric_limits<DWORD>::max)() / 2 ? (std::numeric_limits<DWORD>::max)() / 2
                                                                       : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      err = GetLastError();
      break;
    }
    done += written;
  }
  if (err == ERROR_SUCCESS && !FlushFileBuffers(file)) err = GetLastError();
  // A part written before a failure would join the next append into one broken entry.
  if (err != ERROR_SUCCESS && SetFilePointerEx(file, before, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  if (!CloseHandle(file) && err == ERROR_SUCCESS) err = GetLastError();
  if (err != ERROR_SUCCESS) fail("cannot append", path, err);
}

void replace_file_synced(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw fs::filesystem_error("cannot rename", from, to,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

}  // namespace tav
