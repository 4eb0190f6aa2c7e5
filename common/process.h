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

// Id of the running process.
long current_process_id();

// A program's file name on this platform: "TavrineDesk.exe" on Windows, "TavrineDesk" elsewhere.
std::string program_file_name(const std::string& stem);

// Quotes one argument by the rules CommandLineToArgvW reverses, so it stays one argument.
std::string windows_quote_argument(const std::string& arg);
// argv[0] is always quoted as a program name (no escapes); throws std::invalid_argument when it
// holds a quote character, which no program name can be written with.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace tav
