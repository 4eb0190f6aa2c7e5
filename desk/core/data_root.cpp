/*
 * Loads and saves the settings file and switches the active data root. activate takes the new
 * root's instance lock unless it is already held, prepares the folder, swaps in the lock, updates
 * the state, runs the store loader and records the root in settings. The announced port is carried
 * over to each new lock.
 */
#include "desk/core/data_root.h"

#include <string>

#include "common/paths.h"
#include "desk/core/extension.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// What the saves of a data root leave behind when the program ends between writing a temporary
// file and renaming it: the store it belonged to still holds the last complete save.
constexpr const char* kRootStores[] = {"accounts.json",     "videos.json",   "scheduler_settings.json",
                                       "project_jobs.json", "projects.json", "videos.journal"};

// Only the ".tmp" beside each listed store is removed, and errors are ignored.
void remove_stray_temporaries(const fs::path& root) {
  for (const char* store : kRootStores) {
    std::error_code ignored;
    fs::remove(root / (std::string(store) + ".tmp"), ignored);
  }
}

}  // namespace

DataRoot::~DataRoot() = default;

fs::path DataRoot::extension_root() const { return tav::extension_root(state_.data_root); }

void DataRoot::load_settings() {
  Json settings = read_json(settings_file(), Json::object());
  // A settings file that is not an object is replaced by an empty object.
  if (!settings.is_object()) settings = Json::object();
  state_.settings = std::move(settings);
  const std::string configured = text_or_empty(member(state_.settings, "data_root"));
  // An empty "data_root" falls back to the default root. The path is expanded and resolved, so it
  // compares equal to lock folders.
  const fs::path root = configured.empty() ? config_.default_data_root : u8_path(configured);
  state_.data_root = absolute_resolved(expand_user(root));
}

void DataRoot::save_settings() {
  state_.settings["browser_kind"] = state_.browser_kind;
  const Json& path = member(state_.browser_paths, state_.browser_kind.c_str());
  // When the chosen browser kind has no string path, "" is saved.
  state_.settings["browser_path"] = path.is_string() ? path : Json("");
  write_json(settings_file(), state_.settings);
}

void DataRoot::install_extension() { tav::install_extension(config_.resource_dir, state_.data_root); }

void DataRoot::lock_root(const fs::path& folder) {
  const fs::path root = absolute_resolved(expand_user(folder));
  // Already holding this root's lock: nothing to do.
  if (root_lock_ && root_lock_->folder() == root) return;
  auto lock = InstanceLock::try_take(root);
  if (!lock) throw DeskAlreadyRunning(root, true, read_lock_holder(root));
  // The port is announced only once one is known (port_ is not zero).
  if (port_ != 0) lock->announce(port_);
  root_lock_ = std::move(lock);
}

void DataRoot::announce_port(int port) {
  port_ = port;
  if (root_lock_) root_lock_->announce(port);
}

void DataRoot::activate(const fs::path& folder, const std::function<void()>& load_stores) {
  const fs::path root = absolute_resolved(expand_user(folder));
  std::unique_ptr<InstanceLock> lock;
  // Reactivating the current root keeps its lock; only a different root needs a new one.
  if (!root_lock_ || root_lock_->folder() != root) {
    lock = InstanceLock::try_take(root);
    if (!lock) throw UserError("该数据目录正在被另一个Tavrine工作台使用：" + path_text(root));
  }
  // If these steps throw, the new lock is released with `lock`, and root_lock_ and the state still
  // name the previous root.
  fs::create_directories(root / "profiles");
  tav::install_extension(config_.resource_dir, root);
  remove_stray_temporaries(root);

  if (lock) {
    if (port_ != 0) lock->announce(port_);
    root_lock_ = std::move(lock);  // the previous root's lock goes with it
  }
  // The new root is set before load_stores runs, so the loaders read from it.
  state_.data_root = root;
  if (load_stores) load_stores();
  // The root is recorded only after load_stores returns; if it throws, the saved setting is left
  // unchanged.
  state_.settings["data_root"] = path_text(root);
  save_settings();
}

}  // namespace tav
