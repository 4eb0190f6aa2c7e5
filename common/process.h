#pragma once
// Starting detached programs (browsers, the desk from the bridge, the updater, the new version).
#include <string>
#include <vector>

namespace tav {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program
  std::string working_dir;        // "" = inherit
  bool hide_window = false;       // CREATE_NO_WINDOW on Windows
};

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // Starts a detached process that is never waited for; throws std::system_error on failure.
  virtual void spawn(const SpawnRequest& request) = 0;
};

// Posix: double fork and setsid, so no zombie stays behind; exec failure is reported.
// Windows: CreateProcessW with DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, no inherited handles.
class SystemProcessSpawner : public ProcessSpawner {
 public:
  void spawn(const SpawnRequest& request) override;
};

// Quotes one argument by the rules CommandLineToArgvW reverses, so it stays one argument.
std::string windows_quote_argument(const std::string& arg);
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace tav
