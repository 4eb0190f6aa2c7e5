#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "common/process.h"

namespace tav {

namespace {

// Descriptors the program sees: it reads kPipeIn and writes kPipeOut; kPipeSpareIn and
// kPipeSpareOut are its own copies of our ends, so the pipes outlive us (the browser quits when
// its input reaches end of file or its output breaks).
constexpr int kPipeIn = 3;
constexpr int kPipeOut = 4;
constexpr int kPipeSpareIn = 5;
constexpr int kPipeSpareOut = 6;
constexpr int kHighDescriptor = 10;

// Closes every descriptor from `first` on. Kernels before 5.9 (and sandboxes that filter the call)
// have no close_range: then one by one, up to the highest descriptor the process may hold.
void close_from(int first) {
#if defined(__linux__)
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
  rlimit limit{};
  rlim_t end = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) end = limit.rlim_cur;
  end = std::min<rlim_t>(end, 1U << 20);  // a bound on the time spent here
  for (rlim_t fd = static_cast<rlim_t>(first); fd < end; ++fd) close(static_cast<int>(fd));
}

// Runs between fork and exec, so only async-signal-safe calls. The started program must not
// keep our descriptors (a listening socket would hold the local server's port after we exit)
// nor our ignored or blocked signals (an ignored SIGPIPE survives exec). Descriptors from
// `first_closed` on are closed, except `keep_fd`.
void reset_inherited_state(int first_closed, int keep_fd) {
  for (int fd = first_closed; fd < keep_fd; ++fd) close(fd);
  close_from(keep_fd + 1);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the grandchild: the four pipe ends onto 3..6 (without close-on-exec), the report
// descriptor above them. Sources may sit anywhere, even on 3..6, so they go high first.
// Returns the report descriptor, or -1.
int place_pipe_descriptors(const int ends[4], int report) {
  int high[4];
  for (int i = 0; i < 4; ++i) {
    high[i] = fcntl(ends[i], F_DUPFD, kHighDescriptor);
    if (high[i] < 0) return -1;
  }
  const int moved_report = fcntl(report, F_DUPFD_CLOEXEC, kHighDescriptor);
  if (moved_report < 0) return -1;
  const int targets[4] = {kPipeIn, kPipeOut, kPipeSpareIn, kPipeSpareOut};
  for (int i = 0; i < 4; ++i) {
    if (dup2(high[i], targets[i]) < 0) return -1;
  }
  return moved_report;
}

void report_errno(int report) {
  const int err = errno;
  (void)!write(report, &err, sizeof err);
}

// Double fork and setsid; `pipe_ends` (program's read end, program's write end, our write end,
// our read end) or null. Throws std::system_error when the start fails.
void start_detached(const SpawnRequest& request, const int* pipe_ends) {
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
      report_errno(report[1]);
      _exit(127);
    }
    if (grandchild != 0) _exit(0);
    int report_fd = report[1];
    int first_closed = 3;
    if (pipe_ends) {
      report_fd = place_pipe_descriptors(pipe_ends, report[1]);
      if (report_fd < 0) {
        report_errno(report[1]);
        _exit(127);
      }
      first_closed = kPipeSpareOut + 1;
    }
    reset_inherited_state(first_closed, report_fd);
    if (!request.working_dir.empty() && chdir(request.working_dir.c_str()) != 0) {
      report_errno(report_fd);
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
    report_errno(report_fd);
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

class PosixProcessPipe : public ProcessPipe {
 public:
  PosixProcessPipe(int write_fd, int read_fd) : write_fd_(write_fd), read_fd_(read_fd) {}
  ~PosixProcessPipe() override {
    close(write_fd_);
    close(read_fd_);
  }
  PosixProcessPipe(const PosixProcessPipe&) = delete;
  PosixProcessPipe& operator=(const PosixProcessPipe&) = delete;

  bool write_all(std::string_view bytes) override {
    // A program that is gone raises SIGPIPE on this thread: blocked here, consumed, restored.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    bool ok = true;
    while (!bytes.empty()) {
      const ssize_t n = write(write_fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!ok) {
      const timespec none{};
      while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
  }

  Read read_some(std::string& out, std::chrono::milliseconds timeout) override {
    pollfd p{read_fd_, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return Read::timed_out;
    if (ready < 0) return Read::closed;
    char buffer[4096];
    ssize_t n;
    do {
      n = read(read_fd_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return Read::closed;
    out.append(buffer, static_cast<std::size_t>(n));
    return Read::data;
  }

 private:
  int write_fd_;
  int read_fd_;
};

}  // namespace

long current_process_id() { return static_cast<long>(getpid()); }

std::string program_file_name(const std::string& stem) { return stem; }

void SystemProcessSpawner::spawn(const SpawnRequest& request) { start_detached(request, nullptr); }

std::unique_ptr<ProcessPipe> SystemProcessSpawner::spawn_with_pipe(const SpawnRequest& request) {
  int to_program[2];
  int from_program[2];
  if (pipe2(to_program, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  if (pipe2(from_program, O_CLOEXEC) != 0) {
    const int err = errno;
    close(to_program[0]);
    close(to_program[1]);
    throw std::system_error(err, std::generic_category(), "pipe");
  }
  const int ends[4] = {to_program[0], from_program[1], to_program[1], from_program[0]};
  try {
    start_detached(request, ends);
  } catch (...) {
    for (int fd : ends) close(fd);
    throw;
  }
  close(to_program[0]);
  close(from_program[1]);
  return std::make_unique<PosixProcessPipe>(to_program[1], from_program[0]);
}

}  // namespace tav
