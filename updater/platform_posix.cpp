/*
 * POSIX platform functions: waiting uses a pidfd when that system call is known, else a fixed
 * two-second pause; file names compare exactly.
 */
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <thread>

#include "updater/installer.h"
#include "updater/platform.h"

namespace tav::updater {

namespace {

void fixed_wait() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

}  // namespace

void wait_for_process(long pid, std::chrono::milliseconds timeout) {
  // pid_t is an int, so values outside 1..INT_MAX are skipped.
  if (pid <= 0 || pid > INT_MAX) return;  // no such process can exist
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
  if (fd < 0) {
    // ENOSYS means no pidfd_open, so a fixed pause stands in; other failures, such as ESRCH,
    // return at once.
    if (errno == ENOSYS) fixed_wait();
    return;  // ESRCH: already gone
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int ready = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    // The remainder is recomputed each pass, so an EINTR retry keeps the original deadline; a
    // negative remainder polls with 0.
    ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  close(fd);
  // Only a timeout throws; other poll errors return quietly.
  if (ready == 0) throw UpdaterError("等待主程序退出超时");
#else
  (void)timeout;
  fixed_wait();
#endif
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

}  // namespace tav::updater
