/*
 * Runs the built desk program as a child process with this struct's LOCALAPPDATA and control port
 * and Qt's offscreen platform, and talks to it over loopback HTTP. start() polls /health until it
 * gets 200, while run_to_exit() simply waits for a desk that should quit by itself. The token and
 * bearer options read the control token the desk wrote into its settings home.
 */
#include "tests/support/desk_process.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path DeskProcess::program() { return fs::path(TAVRINE_BIN_DIR) / program_file_name("TavrineDesk"); }

bool DeskProcess::built() { return fs::exists(program()); }

ChildOptions DeskProcess::options() const {
  ChildOptions options;
  options.argv = {path_text(program())};
  options.env["LOCALAPPDATA"] = path_text(local_app_data);
  options.env["TAVRINE_CONTROL_PORT"] = std::to_string(port);
  options.env["QT_QPA_PLATFORM"] = std::string("offscreen");
  // DISPLAY is removed from the child's environment even when the test runner has one.
  options.env["DISPLAY"] = std::nullopt;
  return options;
}

std::unique_ptr<ChildProcess> DeskProcess::start() const {
  auto desk = std::make_unique<ChildProcess>(options());
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    try {
      // Transfer errors are expected while the desk is starting, so the check is retried every 20
      // ms for up to 60 s.
      if (http_get(url("/health"), quick()).status == 200) return desk;
    } catch (const TransferError&) {
    }
    std::this_thread::sleep_for(20ms);
  }
  // The test is marked failed, but the child is still returned, so its destructor kills it.
  ADD_FAILURE() << "the desk did not answer /health";
  return desk;
}

ChildResult DeskProcess::run_to_exit(std::chrono::milliseconds limit) const {
  ChildProcess desk(options());
  return desk.finish(limit);
}

std::string DeskProcess::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port) + target;
}

HttpOptions DeskProcess::quick() {
  HttpOptions options;
  options.no_proxy = true;
  options.timeout_ms = 5000;
  return options;
}

// Trimmed because the file may end with a line break.
std::string DeskProcess::token() const { return trim(read_file(settings_home() / "codex_control_token.txt")); }

HttpOptions DeskProcess::bearer() const {
  HttpOptions options = quick();
  options.timeout_ms = 20000;
  options.headers.emplace_back("Authorization", "Bearer " + token());
  return options;
}

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Keys use '/' as the separator on every platform.
    files[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
  }
  return files;
}

}  // namespace tav::testing
