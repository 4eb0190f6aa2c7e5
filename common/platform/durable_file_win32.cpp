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

// Every byte written, or the error (ERROR_SUCCESS when none).
DWORD write_all(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = left > (std::numeric_limits<DWORD>::max)() / 2 ? (std::numeric_limits<DWORD>::max)() / 2
                                                                       : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return GetLastError();
    done += written;
  }
  return ERROR_SUCCESS;
}

}  // namespace

void write_file_synced(const fs::path& path, std::string_view bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open for writing", path, GetLastError());
  DWORD err = write_all(file, bytes);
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
  if (err == ERROR_SUCCESS) err = write_all(file, bytes);
  if (err == ERROR_SUCCESS && !FlushFileBuffers(file)) err = GetLastError();
  // A part written before a failure would join the next append into one broken entry.
  if (err != ERROR_SUCCESS && SetFilePointerEx(file, before, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  if (!CloseHandle(file) && err == ERROR_SUCCESS) err = GetLastError();
  if (err != ERROR_SUCCESS) fail("cannot append", path, err);
}

void sync_file(const fs::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open for flushing", path, GetLastError());
  DWORD err = FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
  if (!CloseHandle(file) && err == ERROR_SUCCESS) err = GetLastError();
  if (err != ERROR_SUCCESS) fail("cannot flush", path, err);
}

// FlushFileBuffers waits for the whole file; there is no request that only starts the writing.
void start_writeback(const fs::path& /*path*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) noexcept {}

void replace_file_synced(const fs::path& from, const fs::path& to) {
  // A reader that opened the old file without delete sharing (a browser reading its extension, a
  // virus scanner) blocks the replacement until it closes the file, which is soon: try again
  // for up to a second before giving up.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
    const DWORD err = GetLastError();
    const bool held = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!held || attempt >= 100) {
      throw fs::filesystem_error("cannot rename", from, to,
                                 std::error_code(static_cast<int>(err), std::system_category()));
    }
    Sleep(10);
  }
}

}  // namespace tav
