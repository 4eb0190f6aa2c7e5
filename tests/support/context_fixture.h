#pragma once
// What a subsystem needs without an App: its Context on the manual clock and loop, with recording
// ports and the settings home and data root in a temporary folder.
#include <filesystem>

#include "desk/core/context.h"
#include "desk/core/data_root.h"
#include "tests/support/manual_loop.h"
#include "tests/support/recording_diagnostics.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {

template <typename ListenerType = RecordingListener>
struct ContextFixture {
  TempDir home;
  ManualClock clock;
  ManualEventLoop loop{clock};
  RecordingSpawner spawner;
  ListenerType listener;
  RecordingDiagnostics diagnostics;
  AppConfig config;
  WorkbenchState state;
  DataRoot data{state, config};
  Context ctx{state, config, data, loop, clock, spawner, listener};

  ContextFixture() {
    config.settings_home = home.path() / "settings";
    state.data_root = home.path() / "data";
    std::filesystem::create_directories(state.data_root);
    ctx.diagnostics = &diagnostics;
  }
};

}  // namespace tav::testing
