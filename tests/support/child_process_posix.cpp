/*
 * Starts a child with fork and execve over three pipes, and Impl keeps the pipe ends, the unread
 * output and the final result. pump() is the only reader. write() calls it while the child's input
 * is full, read_line() calls it until a line appears, and finish() calls it until both output
 * pipes close. finish() then reaps the child with wait4 to get its exit status, memory and
 * processor time. The destructor kills and reaps any child that finish() did not collect.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "tests/support/child_process.h"

extern char** environ;

namespace tav::testing {

using Clock = std::chrono::steady_clock;

struct ChildProcess::Impl {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  std::string out_buf, err_buf;
  bool exited = false;
  ChildResult result;

  // Reads whatever output is ready within `wait_ms`; returns false when nothing is left to read.
  bool pump(int wait_ms, bool want_write = false) {
    pollfd fds[3];
    int count = 0;
    // Closed pipes hold -1 and are left out of the poll set, so count drops to zero once both
    // outputs are closed and writing is not wanted.
    if (out >= 0) fds[count++] = {out, POLLIN, 0};
    if (err >= 0) fds[count++] = {err, POLLIN, 0};
    if (want_write && in >= 0) fds[count++] = {in, POLLOUT, 0};
    // Nothing left to poll, so false tells callers that all output is in.
    if (count == 0) return false;
    int ready;
    do {
      ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
    } while (ready < 0 && errno == EINTR);
    for (int i = 0; i < count && ready > 0; ++i) {
      // The stdin entry is only there to wake poll when the pipe has room, and it is never read.
      // POLLHUP and POLLERR are read as well, so an end of file shows up as a zero-byte read.
      if (fds[i].fd == in || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out ? out_buf : err_buf).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A zero read is end of file, and any error other than EINTR is handled the same way: the
        // pipe is closed and marked -1, so later polls skip it.
        int& fd = fds[i].fd == out ? out : err;
        ::close(fd);
        fd = -1;
      }
    }
    return true;
  }
};

ChildProcess::ChildProcess(const ChildOptions& options) : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not end the test program
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child after execve. dup2 clears the flag on
  // the copies placed at 0, 1 and 2, so the child keeps those.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  // The child's environment is this process's environment with options.env applied on top: a value
  // sets the variable and nullopt erases it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A copy is made because execve takes non-const char pointers and options is const.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // All strings and vectors are built before fork, so the child only calls dup2, chdir, execve and
  // _exit.
  const std::string dir = options.working_dir.string();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // 126 marks a failed chdir and 127 a failed execve, and finish() reports either one as the
    // exit code.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  impl_->pid = pid;
  impl_->in = in_pipe[1];
  impl_->out = out_pipe[0];
  impl_->err = err_pipe[0];
  ::fcntl(impl_->in, F_SETFL, ::fcntl(impl_->in, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // Only finish() sets exited; otherwise the child is killed and waited for so that it leaves no
  // zombie.
  if (!impl_->exited && impl_->pid > 0) {
    ::kill(impl_->pid, SIGKILL);
    int status = 0;
    ::waitpid(impl_->pid, &status, 0);
  }
  for (int fd : {impl_->in, impl_->out, impl_->err}) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty() && impl_->in >= 0) {
    const ssize_t put = ::write(impl_->in, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits up to a second for room in the pipe, collecting output meanwhile, then tries again.
      impl_->pump(1000, /*want_write=*/true);
    } else if (put < 0 && errno != EINTR) {
      // SIGPIPE is ignored, so a closed pipe arrives here as an error instead of a signal, and any
      // bytes still unwritten are dropped.
      return;  // the child closed its input
    }
  }
}

long ChildProcess::pid() const { return static_cast<long>(impl_->pid); }

void ChildProcess::close_input() {
  if (impl_->in >= 0) ::close(impl_->in);
  impl_->in = -1;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Lines already buffered are handed out first, even after the pipe has closed.
    const auto lf = impl_->out_buf.find('\n');
    if (lf != std::string::npos) {
      std::string line = impl_->out_buf.substr(0, lf);
      impl_->out_buf.erase(0, lf + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Once stdout has closed, a last line without an LF stays in out_buf, and finish() returns it
    // in ChildResult::out.
    if (left <= 0 || impl_->out < 0) return std::nullopt;
    impl_->pump(static_cast<int>(left));
  }
}

ChildResult ChildProcess::finish(std::chrono::milliseconds timeout) {
  close_input();
  const auto deadline = Clock::now() + timeout;
  ChildResult& r = impl_->result;
  // One deadline covers the whole drain, not each pump.
  while (impl_->out >= 0 || impl_->err >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      r.timed_out = true;
      ::kill(impl_->pid, SIGKILL);
      break;
    }
    impl_->pump(static_cast<int>(left));
  }
  int status = 0;
  rusage usage{};
  // Blocks with no time limit, retrying only when a signal interrupts the wait.
  while (::wait4(impl_->pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  impl_->exited = true;
  // A child killed by SIGKILL (signal 9) is reported as 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = std::move(impl_->out_buf);
  r.err = std::move(impl_->err_buf);
  // On Linux ru_maxrss is already in kilobytes.
  r.peak_rss_kb = usage.ru_maxrss;
  // Seconds times 1000 plus microseconds divided by 1000. For example, 1 s of user time, 0 s of
  // system time and 250000 + 250000 µs give 1500 ms.
  r.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  return r;
}

ChildResult run_child(const ChildOptions& options, std::string_view input, std::chrono::milliseconds timeout) {
  ChildProcess child(options);
  child.write(input);
  return child.finish(timeout);
}

}  // namespace tav::testing
