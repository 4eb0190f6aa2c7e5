/*
 * Runs the start-up sequence and three self-rearming pumps on the event loop. start loads
 * settings, makes the control token and its derived automation key, builds the window, activates
 * the data root, tells the listener every record changed, then arms the video, control and tray
 * pumps. Each pump drains its queue and arms itself again while the shell exists. exit_application
 * sets exiting once, which stops the control and tray pumps from re-arming, then stops the server
 * and destroys the shell.
 */
#include "desk/core/app.h"

#include <thread>

#include "common/paths.h"
#include "desk/core/token.h"
#include "desk/core/user_error.h"

namespace tav {

App::App(AppConfig config, EventLoop& loop, Clock& clock, ProcessSpawner& spawner, Listener& listener,
         WindowShell& shell)
    : config_(std::move(config)),
      data_(state_, config_),
      loop_(loop),
      clock_(clock),
      spawner_(spawner),
      listener_(listener),
      shell_(shell),
      ctx_{state_, config_, data_, loop_, clock_, spawner_, listener_} {}

App::~App() = default;

void App::start(const AppHooks& hooks) {
  state_.update_check_running = false;
  data_.load_settings();

  // The automation key is derived from the token, so this order is required.
  state_.control_token = ensure_control_token(config_.settings_home);
  state_.automation_key = derive_automation_key(state_.control_token);

  ctx_.set_status("准备就绪");
  if (hooks.build_main_window) hooks.build_main_window();

  // activate can throw, for example when another instance holds the root; start then ends before
  // any listener call or pump is armed.
  data_.activate(state_.data_root);
  listener_.accounts_changed();
  listener_.scheduler_changed();
  listener_.projects_changed();
  listener_.jobs_changed();
  listener_.data_root_changed(path_text(state_.data_root));
  ctx_.set_status("数据目录：" + path_text(state_.data_root));

  if (hooks.start_tray) hooks.start_tray();
  if (hooks.ensure_shortcut) {
    // Detached: start goes on without waiting for the shortcut.
    std::thread(hooks.ensure_shortcut).detach();
  }

  arm(kVideoPumpMs, &App::drain_video_events);
  arm(kControlPumpMs, &App::drain_control_events);
  arm(kTrayPumpMs, &App::drain_tray_actions);
}

void App::arm(std::int64_t ms, void (App::*turn)()) {
  // Each arm schedules one call; a pump continues only by calling arm again at the end of its
  // turn.
  loop_.after(ms, [this, turn] { (this->*turn)(); });
}

void App::drain_video_events() {
  while (auto report = video_events_.try_pop()) {
    // With no handler set, reports are still popped and are discarded.
    if (!video_handler_) continue;
    try {
      video_handler_(*report);
    } catch (const std::exception&) {
      // One bad report must not stop the pump: the next ones still get recorded.
    }
  }
  // Unlike the other pumps, this one keeps re-arming during exit for as long as the shell exists.
  if (shell_.exists()) arm(kVideoPumpMs, &App::drain_video_events);
}

void App::mark_codex_connected() {
  state_.last_codex_access = clock_.local_time_text();
  listener_.codex_connected(*state_.last_codex_access);
}

void App::drain_control_events() {
  // At most kControlPerTurn requests per turn. For example, 50 queued requests take three turns
  // (20, 20, 10), 100 ms apart.
  for (int handled = 0; handled < kControlPerTurn; ++handled) {
    auto request = control_events_.try_pop();
    if (!request) break;
    // Only requests not flagged as from the extension update the last Codex access time.
    if (!request->extension) mark_codex_connected();
    // envelope catches std::exception, so each popped request gets a reply, success or failure.
    request->reply->put(actions_.envelope(request->action, request->payload));
  }
  if (shell_.exists() && !state_.exiting) arm(kControlPumpMs, &App::drain_control_events);
}

void App::drain_tray_actions() {
  while (auto action = tray_actions_.try_pop()) {
    if (*action == "show") {
      show_from_tray();
    } else if (*action == "quit") {
      exit_application();
      // Returns without re-arming; any tray actions still queued are not handled.
      return;
    }
  }
  if (shell_.exists() && !state_.exiting) arm(kTrayPumpMs, &App::drain_tray_actions);
}

void App::on_close() {
  // During exit, closing the window does not hide it to the tray.
  if (state_.exiting) return;
  shell_.hide_to_tray();
  ctx_.set_status("Tavrine工作台正在系统托盘中运行");
}

void App::show_from_tray() {
  shell_.show_from_tray();
  ctx_.set_status("已从系统托盘恢复");
}

void App::exit_application() {
  // The guard makes a second quit, from the tray or the window, do nothing.
  if (state_.exiting) return;
  state_.exiting = true;
  shell_.remove_tray_icon();
  if (stop_server_) {
    try {
      // Errors from stopping the server are swallowed, so the shell is still destroyed.
      stop_server_();
    } catch (const std::exception&) {
    }
  }
  shell_.destroy();
}

void App::choose_data_root(const std::filesystem::path& folder) {
  // If activate throws, no listener is told and the status is left as it was.
  data_.activate(folder);
  listener_.accounts_changed();
  listener_.scheduler_changed();
  listener_.projects_changed();
  listener_.jobs_changed();
  listener_.videos_changed();
  listener_.data_root_changed(path_text(state_.data_root));
  ctx_.set_status("数据目录：" + path_text(state_.data_root));
}

}  // namespace tav
