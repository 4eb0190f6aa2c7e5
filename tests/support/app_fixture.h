#pragma once
// A started core App in a temporary settings home and data root, on the manual loop.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desk/app/app.h"
#include "tests/support/app_seam.h"
#include "tests/support/manual_loop.h"
#include "tests/support/record_seam.h"
#include "tests/support/recording_diagnostics.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {

// The resources folder the build made beside the programs.
std::filesystem::path built_resource_dir();

struct AppFixture {
  TempDir home;
  ManualClock clock;
  ManualEventLoop loop{clock};
  RecordingSpawner spawner;
  RecordingListener listener;
  FakeShell shell;
  RecordingDiagnostics diagnostics;
  AppConfig config;
  std::unique_ptr<App> app;

  AppFixture();
  // Builds the App (not started) with `config` as set up by the constructor and any edits.
  App& make();
  // make() + start().
  App& start();
  std::filesystem::path data_root() const { return home.path() / "data"; }

  // The scheduler-log messages the history kept, oldest first (job changes left out).
  struct Log {
    std::string message;
    bool error;
  };
  std::vector<Log> logs() const;
};

}  // namespace tav::testing
