/*
 * Runs the update flow on the UI thread. check_for_updates hands UpdateManager::check to the
 * Background runner, and the result comes back onto the event loop through poster(). From there
 * update_check_complete offers the release, download_update fetches it in a second background job,
 * and install_update starts the installer and schedules the exit. ctx_.state.update_check_running
 * and download_running_ keep a second check or download from starting, and both are set and
 * cleared only on the UI thread. alive_ is a shared flag; its weak copies let posted and delayed
 * callbacks see that this object has been destroyed.
 */
#include "desk/update/update_steps.h"

#include <thread>
#include <utility>

namespace tav {

namespace {

constexpr const char* kNoService = "暂时无法连接更新服务器";
constexpr const char* kChecking = "正在检查更新……";
constexpr const char* kFailedTitle = "更新失败";

// The default runner detaches the thread, so nothing waits for it. Every callback it posts back is
// therefore guarded by the alive_ check.
void detached_thread(std::function<void()> job) { std::thread(std::move(job)).detach(); }

}  // namespace

UpdateSteps::UpdateSteps(Context& ctx, std::shared_ptr<UpdateManager> manager, std::filesystem::path executable_dir,
                         std::function<void()> exit_application, Background background)
    : ctx_(ctx),
      manager_(std::move(manager)),
      executable_dir_(std::move(executable_dir)),
      exit_application_(std::move(exit_application)),
      background_(background ? std::move(background) : Background(&detached_thread)) {
  manager_->set_diagnostics(ctx_.diag());
}

UpdateSteps::~UpdateSteps() = default;

std::function<void(std::function<void()>)> UpdateSteps::poster() const {
  EventLoop& loop = ctx_.loop;
  // Only a weak copy of alive_ is captured. Once the destructor releases the flag, lock() fails
  // and the posted function is skipped.
  std::weak_ptr<bool> alive = alive_;
  return [&loop, alive](std::function<void()> fn) {
    loop.post([alive, fn = std::move(fn)] {
      if (alive.lock()) fn();
    });
  };
}

void UpdateSteps::check_for_updates(bool manual) {
  // A check already in flight is not restarted; a manual request only repeats the status text.
  if (ctx_.state.update_check_running) {
    if (manual) ctx_.set_status(kChecking);
    return;
  }
  ctx_.state.update_check_running = true;
  if (manual) ctx_.set_status(kChecking);
  auto post = poster();
  if (manager_->config().base_url.empty()) {
    // Nothing to ask: fail the same way, without a thread or any network traffic.
    post([this, manual] { update_check_failed(kNoService, manual); });
    return;
  }
  // The manager is captured as a shared pointer so it stays alive on the background thread,
  // whatever happens to this object.
  background_([this, manager = manager_, post, manual, &diag = ctx_.diag()] {
    try {
      Json release = manager->check();
      post([this, release = std::move(release), manual] { update_check_complete(release, manual); });
    } catch (const std::exception& e) {
      diag.caught("update check", e);
      // Only an UpdateError's message reaches the user. Any other exception shows the generic
      // no-service text, and its details go only to the diagnostics.
      const std::string message = dynamic_cast<const UpdateError*>(&e) ? e.what() : kNoService;
      post([this, message, manual] { update_check_failed(message, manual); });
    }
  });
}

void UpdateSteps::update_check_failed(const std::string& message, bool manual) {
  ctx_.state.update_check_running = false;
  if (manual) ctx_.listener.show_message("检查更新失败", message, MessageKind::warning);
  ctx_.set_status(message);
}

void UpdateSteps::update_check_complete(const Json& release, bool manual) {
  ctx_.state.update_check_running = false;
  // Anything other than the JSON value true under update_available counts as up to date, including
  // a missing member or the text "true".
  if (member(release, "update_available") != Json(true)) {
    ctx_.set_status("当前已是最新版本");
    if (manual) ctx_.listener.show_message("检查更新", "当前已是最新版本。", MessageKind::info);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  ctx_.listener.confirm("发现新版本", update_offer_text(release), [this, alive, release](bool yes) {
    // The dialog may answer after this object is gone, so alive is checked before the download
    // starts.
    if (yes && alive.lock()) download_update(release);
  });
}

void UpdateSteps::download_update(const Json& release) {
  if (download_running_) {
    // A second download would write the same temporary file.
    ctx_.listener.show_message("检查更新", "已有更新正在下载，请等待当前下载完成。", MessageKind::info);
    return;
  }
  download_running_ = true;
  ctx_.set_status("正在下载并校验更新包……");
  auto post = poster();
  background_([this, manager = manager_, post, release, &diag = ctx_.diag()] {
    int shown = -1;
    // shown remembers the last whole percent posted. For example, 1 MB blocks of a 200 MB package
    // post a new status only every second block, and an unknown size posts nothing.
    auto progress = [this, post, &shown](std::uint64_t received, std::uint64_t expected) {
      const auto percent = download_percent(received, expected);
      if (!percent || *percent == shown) return;
      shown = *percent;
      post([this, text = "正在下载更新：" + std::to_string(*percent) + "%"] { ctx_.set_status(text); });
    };
    try {
      const std::filesystem::path package = manager->download(release, std::nullopt, progress);
      post([this, package] { install_update(package); });
    } catch (const std::exception& e) {
      diag.caught("update download", e, DiagnosticLevel::error);
      const std::string message = dynamic_cast<const UpdateError*>(&e) ? e.what() : "更新包下载中断，请稍后重试";
      post([this, message] {
        // The flag is cleared here only on failure. After a successful download it stays set, so
        // no second download can start while the installer is being launched.
        download_running_ = false;
        ctx_.listener.show_message(kFailedTitle, message, MessageKind::error);
      });
    }
  });
}

void UpdateSteps::install_update(const std::filesystem::path& package) {
  try {
    manager_->launch_installer(package, executable_dir_);
  } catch (const UpdateError& e) {
    ctx_.diag().caught("update install", e, DiagnosticLevel::error);
    download_running_ = false;
    ctx_.listener.show_message(kFailedTitle, e.what(), MessageKind::error);
    return;
  }
  ctx_.set_status("更新器已启动，正在退出主程序……");
  std::weak_ptr<bool> alive = alive_;
  // The exit waits kExitDelayMs (300 ms) after the installer starts. It is skipped if this object
  // is destroyed first.
  ctx_.loop.after(kExitDelayMs, [this, alive] {
    if (alive.lock()) exit_application_();
  });
}

}  // namespace tav
