#pragma once
// Starting detached programs (browsers, the desk from the bridge, the updater, the new version).
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program
  std::string working_dir;        // "" = inherit
  bool hide_window = false;       // CREATE_NO_WINDOW on Windows
};

// Our ends of a message pipe to a started program that reads descriptor 3 and writes
// descriptor 4 (the convention of Chromium's --remote-debugging-pipe). The program holds spare
// copies of both pipes, so dropping this object never cuts it off or ends it.
class ProcessPipe {
 public:
  enum class Read { data, timed_out, closed };
  virtual ~ProcessPipe() = default;
  // Every byte, or false when the program no longer reads (never a signal).
  virtual bool write_all(std::string_view bytes) = 0;
  // Appends what arrives within `timeout`; `closed` once the program's end is gone.
  virtual Read read_some(std::string& out, std::chrono::milliseconds timeout) = 0;
};

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // Starts a detached process that is never waited for; throws std::system_error on failure.
  virtual void spawn(const SpawnRequest& request) = 0;
  // Whether spawn_with_pipe works here; without it the program must not be told of a pipe.
  virtual bool pipes_supported() const { return false; }
  // Like spawn, with a message pipe; throws std::system_error on failure.
  virtual std::unique_ptr<ProcessPipe> spawn_with_pipe(const SpawnRequest& request);
};

// Posix: double fork and setsid, so no zombie stays behind; exec failure is reported.
// Windows: CreateProcessW with DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, no inherited handles.
// With a pipe, the program also inherits the four pipe ends (descriptors 3 to 6 on Posix, the C
// runtime's inherited descriptors on Windows) and nothing else.
class SystemProcessSpawner : public ProcessSpawner {
 public:
  void spawn(const SpawnRequest& request) override;
  bool pipes_supported() const override { return true; }
  std::unique_ptr<ProcessPipe> spawn_with_pipe(const SpawnRequest& request) override;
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
