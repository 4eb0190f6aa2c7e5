/*
 * Implements the instance lock on POSIX with flock on a file opened once. The lock lives as long
 * as the Handle's descriptor, so destroying the InstanceLock releases it. The same descriptor is
 * reused to rewrite the pid and port note.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/json_store.h"
#include "common/process.h"
#include "desk/core/instance_lock.h"

namespace tav {

namespace fs = std::filesystem;

// flock, not fcntl: an fcntl lock belongs to the process and goes away when any descriptor of
// the file is closed, such as one a store reader opens.
struct InstanceLock::Handle {
  int fd = -1;
  ~Handle() {
    // Closing the last descriptor of this open file drops the flock; nothing unlocks it
    // explicitly.
    if (fd >= 0) ::close(fd);  // releases the lock
  }
};

InstanceLock::InstanceLock(fs::path folder, std::unique_ptr<Handle> handle)
    : folder_(std::move(folder)), handle_(std::move(handle)) {}

InstanceLock::~InstanceLock() = default;

std::unique_ptr<InstanceLock> InstanceLock::try_take(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path file = folder / INSTANCE_LOCK_FILE;
  auto handle = std::make_unique<Handle>();
  // O_CLOEXEC keeps processes started by the desk from inheriting the descriptor and with it the
  // lock. Mode 0600 applies only when the file is created.
  handle->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (handle->fd < 0) {
    throw fs::filesystem_error("cannot open the lock file", file, std::error_code(errno, std::generic_category()));
  }
  // Non-blocking so that a second start fails at once instead of waiting. A signal that interrupts
  // the call retries it.
  while (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // EWOULDBLOCK means another holder has it, which is the expected null answer; any other errno
    // is a real failure.
    if (errno == EWOULDBLOCK) return nullptr;
    throw fs::filesystem_error("cannot lock", file, std::error_code(errno, std::generic_category()));
  }
  auto lock = std::unique_ptr<InstanceLock>(new InstanceLock(folder, std::move(handle)));
  // Overwrites whatever note a previous holder left, so readers see this process with port 0 until
  // announce gives the real port.
  lock->announce(0);
  return lock;
}

void InstanceLock::announce(int port) {
  const std::string note = compact_json(Json{{"pid", current_process_id()}, {"port", port}});
  // Truncates first, so a shorter note never keeps the tail of a longer previous note.
  if (::ftruncate(handle_->fd, 0) != 0) return;
  std::size_t done = 0;
  while (done < note.size()) {
    // Writes at explicit offsets from 0 and loops over short writes until the whole note is out.
    // An error or a zero-length write stops silently.
    const ssize_t n = ::pwrite(handle_->fd, note.data() + done, note.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tav
