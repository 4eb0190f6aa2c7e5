#pragma once
// Runs a real program with pipes on its standard input, output and error (tests and benchmarks).
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::testing {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0]: path of the program
  // Changes to this process's environment for the child; nothing removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path working_dir;  // empty: inherit
};

struct ChildResult {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  std::string out;     // standard output not yet taken by read_line
  std::string err;
  long peak_rss_kb = 0;  // peak resident memory of the child, 0 when unknown
  double cpu_ms = 0;     // user + system processor time of the child
  bool timed_out = false;
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();  // kills a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes all bytes (output is collected meanwhile, so a chatty child cannot block us).
  void write(std::string_view bytes);
  void close_input();
  // The child's process id (for sending it a signal, say).
  long pid() const;
  // The next line of standard output without its LF; nothing when none arrives in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Closes input, collects the rest of the output and waits for the exit; kills after `timeout`.
  ChildResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the program, writes `input`, ends it and waits for the exit.
ChildResult run_child(const ChildOptions& options, std::string_view input,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tav::testing
