#pragma once
// Paths of the active data root, the settings file, and activation of a root.
#include <filesystem>
#include <functional>
#include <memory>

#include "desk/core/config.h"
#include "desk/core/instance_lock.h"
#include "desk/core/state.h"

namespace tav {

class DataRoot {
 public:
  DataRoot(WorkbenchState& state, const AppConfig& config) : state_(state), config_(config) {}
  ~DataRoot();
  DataRoot(const DataRoot&) = delete;
  DataRoot& operator=(const DataRoot&) = delete;

  std::filesystem::path settings_file() const { return config_.settings_home / SETTINGS_FILE_NAME; }
  std::filesystem::path accounts_file() const { return state_.data_root / "accounts.json"; }
  std::filesystem::path videos_file() const { return state_.data_root / "videos.json"; }
  std::filesystem::path scheduler_file() const { return state_.data_root / "scheduler_settings.json"; }
  std::filesystem::path project_jobs_file() const { return state_.data_root / "project_jobs.json"; }
  std::filesystem::path projects_file() const { return state_.data_root / "projects.json"; }
  std::filesystem::path profiles_root() const { return state_.data_root / "profiles"; }
  std::filesystem::path extension_root() const;

  // Reads launcher_settings.json (a non-object counts as unreadable) and picks the data root.
  void load_settings();
  void save_settings();

  // Verifies and installs the extension into the current data root.
  void install_extension();

  // Takes the lock of `folder` (absolute, resolved) before anything is written there; throws
  // DeskAlreadyRunning when another desk holds it. Nothing happens when it is held already.
  void lock_root(const std::filesystem::path& folder);
  // Tells the lock of the active root on which port this desk answers.
  void announce_port(int port);

  // Makes `folder` the data root: takes its lock (UserError while another desk uses it), prepares
  // it (profiles, extension, stray temporaries of the stores), then `load_stores` reads each
  // owner's file from it, then the settings remember it. When the preparation fails, the
  // previous root, its lock and its stores stay active untouched, so no store is ever written
  // into the wrong root.
  void activate(const std::filesystem::path& folder, const std::function<void()>& load_stores);

 private:
  WorkbenchState& state_;
  const AppConfig& config_;
  std::unique_ptr<InstanceLock> root_lock_;
  int port_ = 0;
};

}  // namespace tav
