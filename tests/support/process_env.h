#pragma once
// Process ids and environment variables for tests.
#include <optional>
#include <string>

namespace tav::testing {

// The id of a process that has already ended.
long ended_process_id();

// False where a folder without write permission still takes new files: for root on POSIX, and on
// Windows, whose read-only attribute does not apply to folders.
bool folder_modes_enforced();

// Sets (or with nothing, removes) an environment variable of this process until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tav::testing
