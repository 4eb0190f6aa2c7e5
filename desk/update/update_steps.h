#pragma once
// The application's update steps on the UI thread: the check (automatic and manual), the offer,
// the download with its progress text, and the hand-off to the updater followed by the exit.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/json_store.h"
#include "desk/core/context.h"
#include "desk/update/update_manager.h"

namespace tav {

class UpdateSteps {
 public:
  static constexpr std::int64_t kFirstCheckMs = 2500;
  static constexpr std::int64_t kExitDelayMs = 300;

  // Runs a blocking job away from the UI thread; the default starts a detached thread.
  using Background = std::function<void(std::function<void()>)>;

  UpdateSteps(Context& ctx, std::shared_ptr<UpdateManager> manager, std::filesystem::path executable_dir,
              std::function<void()> exit_application, Background background = {});
  ~UpdateSteps();
  UpdateSteps(const UpdateSteps&) = delete;
  UpdateSteps& operator=(const UpdateSteps&) = delete;

  void check_for_updates(bool manual);
  void update_check_failed(const std::string& message, bool manual);
  void update_check_complete(const Json& release, bool manual);
  void download_update(const Json& release);
  void install_update(const std::filesystem::path& package);

  bool download_running() const { return download_running_; }

 private:
  // Hands `fn` to the UI thread; it is dropped if this object is gone by then.
  std::function<void(std::function<void()>)> poster() const;

  Context& ctx_;
  std::shared_ptr<UpdateManager> manager_;
  std::filesystem::path executable_dir_;
  std::function<void()> exit_application_;
  Background background_;
  bool download_running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav
