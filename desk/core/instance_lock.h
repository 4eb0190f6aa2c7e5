#pragma once
// One desk per settings folder and per data root: the desk holds an OS lock on a file in each for
// as long as it runs, so a second desk cannot write over the first one's stores. The lock file
// also says which process holds it and on which port it answers, for a second start to reach it.
#include <filesystem>
#include <memory>

#include "desk/core/user_error.h"

namespace tav {

inline constexpr const char* INSTANCE_LOCK_FILE = "TavrineDesk.lock";

// Who holds a lock, as its file says; zeros when it says nothing readable.
struct LockHolder {
  long long pid = 0;
  int port = 0;  // 0 while the holder's server is not up (or could not start)
};

class InstanceLock {
 public:
  // Takes the lock of `folder` (folder and lock file created when missing); null when another
  // process holds it. Throws filesystem_error when the file cannot be opened.
  static std::unique_ptr<InstanceLock> try_take(const std::filesystem::path& folder);
  ~InstanceLock();  // releases
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Writes this process and `port` into the lock file; failures are ignored (the lock holds).
  void announce(int port);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Handle;
  InstanceLock(std::filesystem::path folder, std::unique_ptr<Handle> handle);
  std::filesystem::path folder_;
  std::unique_ptr<Handle> handle_;
};

// What the lock file of `folder` says.
LockHolder read_lock_holder(const std::filesystem::path& folder);

// Start-up found the settings folder or the data root taken by another desk; nothing was written.
struct DeskAlreadyRunning : UserError {
  DeskAlreadyRunning(std::filesystem::path taken, bool is_data_root, LockHolder by);
  std::filesystem::path folder;
  bool data_root = false;
  LockHolder holder;
};

}  // namespace tav
