#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/process.h"

namespace tav {

namespace {

// Runs between fork and exec, so only async-signal-safe calls. The started program must not
// keep our descriptors (a listening socket would hold the local server's port after we exit)
// nor our ignored or blocked signals (an ignored SIGPIPE survives exec).
void reset_inherited_state(int keep_fd) {
  for (int fd = 3; fd < keep_fd; ++fd) close(fd);
#if defined(__linux__)
  close_range(static_cast<unsigned>(keep_fd) + 1, ~0U, 0);
#else
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = keep_fd + 1; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) close(static_cast<int>(fd));
#endif
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

long current_process_id() { return static_cast<long>(getpid()); }

std::string program_file_name(const std::string& stem) { return stem; }

void SystemProcessSpawner::spawn(const SpawnRequest& request) {
  if (request.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The grandchild reports an exec failure through a close-on-exec pipe.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t child = fork();
  if (child < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    throw std::system_error(err, std::generic_category(), "fork");
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) {
      const int err = errno;
      (void)!write(report[1], &err, sizeof err);
      _exit(127);
    }
    if (grandchild != 0) _exit(0);
    reset_inherited_state(report[1]);
    if (!request.working_dir.empty() && chdir(request.working_dir.c_str()) != 0) {
      const int err = errno;
      (void)!write(report[1], &err, sizeof err);
      _exit(127);
    }
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      if (devnull > 2) close(devnull);
    }
    execvp(argv[0], argv.data());
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  do {
    got = read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    throw std::system_error(err, std::generic_category(), request.argv[0]);
  }
}

}  // namespace tav
