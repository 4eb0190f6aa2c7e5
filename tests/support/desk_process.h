#pragma once
// The built TavrineDesk as a real process on a private settings home and port, headless, for
// tests that kill it, restart it or start it twice.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/http_client.h"
#include "tests/support/child_process.h"

namespace tav::testing {

struct DeskProcess {
  // Skips the test (returns false) when the program was not built (no Qt).
  static bool built();
  static std::filesystem::path program();

  std::filesystem::path local_app_data;  // LOCALAPPDATA of the desk
  int port = 0;

  std::filesystem::path settings_home() const { return local_app_data / "OrlentaMultiLauncher"; }
  std::filesystem::path default_data_root() const { return settings_home() / "data"; }

  ChildOptions options() const;
  // Starts the desk and waits (bounded) until it answers /health.
  std::unique_ptr<ChildProcess> start() const;
  // Runs a desk that is expected to end by itself (a second start).
  ChildResult run_to_exit(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  std::string url(const std::string& target) const;
  static HttpOptions quick();
  // The desk's control token, from its settings home.
  std::string token() const;
  HttpOptions bearer() const;
};

// Every regular file below `folder` with its bytes (relative generic path -> bytes).
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder);

}  // namespace tav::testing
