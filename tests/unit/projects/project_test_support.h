#pragma once
// Fixture trees and a bare Context for the project tests.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desk/accounts/account_registry.h"
#include "desk/accounts/scheduler_settings_store.h"
#include "desk/automation/job_store.h"
#include "desk/core/context.h"
#include "desk/core/data_root.h"
#include "desk/core/user_error.h"
#include "desk/videos/video_library.h"
#include "tests/support/manual_loop.h"
#include "tests/support/record_seam.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {

using FileTable = std::vector<std::pair<std::string, std::string>>;

// The user-facing message `f` fails with, or "(no error)".
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const UserError& e) {
    return e.what();
  }
  return "(no error)";
}

// Writes each (relative path, content). A ".docx" gets a real Word document with one
// paragraph per line of the content; a path ending in "/" is an empty folder.
void make_tree(const std::filesystem::path& root, const FileTable& files);

// Every file below `root` with its size and modification time, to show nothing was written.
std::vector<std::string> tree_snapshot(const std::filesystem::path& root);

class CountingListener : public RecordingListener {
 public:
  void projects_changed() override { ++project_changes; }
  int project_changes = 0;
};

// The records and ports a subsystem needs, over a temporary data root; no App.
struct ProjectContext {
  TempDir dir;
  WorkbenchState state;
  AppConfig config;
  DataRoot data{state, config};
  ManualClock clock;
  ManualEventLoop loop{clock};
  RecordingSpawner spawner;
  CountingListener listener;
  Context ctx{state, config, data, loop, clock, spawner, listener};
  // The owners of the records a project test reads.
  SchedulerSettingsStore scheduler_settings{ctx};
  AccountRegistry accounts{ctx, scheduler_settings};
  JobStore jobs{ctx};
  VideoLibrary videos{ctx, accounts, jobs};

  ProjectContext();
  Json& job_list() { return RecordSeam::jobs(jobs); }
  std::filesystem::path projects_file() const { return data.projects_file(); }
};

}  // namespace tav::testing
