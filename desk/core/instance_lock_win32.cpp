/*
 * Implements the instance lock on Windows with LockFileEx on one byte of a file opened once. The
 * lock lives as long as the Handle, so destroying the InstanceLock releases it. The note is
 * written at the start of the same file, outside the locked byte.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "common/json_store.h"
#include "common/process.h"
#include "desk/core/instance_lock.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// The locked byte lies far past the note, so a second start can still read who holds it.
constexpr DWORD kLockedOffsetHigh = 1;  // 4 GiB

// OffsetHigh 1 with a zero low part places the one locked byte at offset 2^32. Windows allows a
// lock past the end of the file, and a note is never that long.
OVERLAPPED locked_range() {
  OVERLAPPED range{};
  range.OffsetHigh = kLockedOffsetHigh;
  return range;
}

}  // namespace

struct InstanceLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED range = locked_range();
    // Unlocks the same range that was locked, since UnlockFileEx needs an exact match, and then
    // closes the handle.
    UnlockFileEx(file, 0, 1, 0, &range);
    CloseHandle(file);
  }
};

InstanceLock::InstanceLock(fs::path folder, std::unique_ptr<Handle> handle)
    : folder_(std::move(folder)), handle_(std::move(handle)) {}

InstanceLock::~InstanceLock() = default;

std::unique_ptr<InstanceLock> InstanceLock::try_take(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path file = folder / INSTANCE_LOCK_FILE;
  auto handle = std::make_unique<Handle>();
  // Not inheritable: a browser or the updater started by this desk must not keep the lock.
  handle->file =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) {
    throw fs::filesystem_error("cannot open the lock file", file,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  OVERLAPPED range = locked_range();
  // Fails at once instead of waiting, so a second start does not block on the first.
  if (!LockFileEx(handle->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD error = GetLastError();
    // Both codes are read as held by someone else and give null; any other error is thrown.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return nullptr;
    throw fs::filesystem_error("cannot lock", file, std::error_code(static_cast<int>(error), std::system_category()));
  }
  auto lock = std::unique_ptr<InstanceLock>(new InstanceLock(folder, std::move(handle)));
  lock->announce(0);
  return lock;
}

void InstanceLock::announce(int port) {
  const std::string note = compact_json(Json{{"pid", current_process_id()}, {"port", port}});
  const HANDLE file = handle_->file;
  LARGE_INTEGER start{};
  // Moving to the start and setting the end there empties the file, so a shorter note leaves no
  // stale tail. If either step fails the old note stays.
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return;
  DWORD written = 0;
  // The count written is not checked.
  WriteFile(file, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
}

}  // namespace tav
