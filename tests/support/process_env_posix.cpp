/*
 * POSIX side of process_env.h: environment changes go through setenv and unsetenv, and an ended
 * process id comes from a child that exits at once.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "common/paths.h"
#include "tests/support/process_env.h"

namespace tav::testing {

namespace {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

long ended_process_id() {
  const pid_t child = fork();
  // The child leaves through _exit, so it runs none of the parent's exit handlers. waitpid reaps
  // it, so no zombie holds the id.
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<long>(child);
}

// Root's writes ignore folder mode bits.
bool folder_modes_enforced() { return geteuid() != 0; }

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(env_var(name_.c_str())) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

}  // namespace tav::testing
