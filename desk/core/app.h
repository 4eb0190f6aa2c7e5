#pragma once
// The composition root of TavrineDesk: builds the subsystems in start-up order, runs the pumps
// and ends the program. It owns the records through WorkbenchState; only the UI thread calls it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desk/core/config.h"
#include "desk/core/context.h"
#include "desk/core/data_root.h"
#include "desk/core/ports.h"
#include "desk/core/state.h"
#include "desk/server/action_table.h"
#include "desk/server/control_queue.h"

namespace tav {

// Steps of the start-up that belong to the window side.
struct AppHooks {
  std::function<void()> build_main_window;  // after the browser choice, before activation
  std::function<void()> start_tray;         // after the server
  std::function<void()> ensure_shortcut;    // runs on its own thread; start-up does not wait
};

class App {
 public:
  static constexpr int kControlPerTurn = 20;
  static constexpr std::int64_t kVideoPumpMs = 250;
  static constexpr std::int64_t kControlPumpMs = 100;
  static constexpr std::int64_t kTrayPumpMs = 250;

  App(AppConfig config, EventLoop& loop, Clock& clock, ProcessSpawner& spawner, Listener& listener,
      WindowShell& shell);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the start-up sequence; throws (UserError, filesystem errors) when it must be abandoned.
  void start(const AppHooks& hooks = {});

  void on_close();
  void exit_application();
  void show_from_tray();
  // Activates a folder the user picked; on failure the previous root stays active (rethrows).
  void choose_data_root(const std::filesystem::path& folder);

  // One turn of each pump; each re-arms itself while the window exists.
  void drain_video_events();
  void drain_control_events();
  void drain_tray_actions();

  Context& context() { return ctx_; }
  WorkbenchState& state() { return state_; }
  const AppConfig& config() const { return config_; }
  DataRoot& data() { return data_; }
  ActionTable& actions() { return actions_; }
  ControlQueue& control_events() { return control_events_; }
  VideoQueue& video_events() { return video_events_; }
  TrayQueue& tray_actions() { return tray_actions_; }

  // Where video reports go (the video library connects itself here).
  void set_video_handler(std::function<void(const Json&)> handler) { video_handler_ = std::move(handler); }

 private:
  void mark_codex_connected();
  void arm(std::int64_t ms, void (App::*turn)());

  AppConfig config_;
  WorkbenchState state_;
  DataRoot data_;
  EventLoop& loop_;
  Clock& clock_;
  ProcessSpawner& spawner_;
  Listener& listener_;
  WindowShell& shell_;
  Context ctx_;

  ControlQueue control_events_;
  VideoQueue video_events_;
  TrayQueue tray_actions_;
  ActionTable actions_;
  std::function<void(const Json&)> video_handler_;
  std::function<void()> stop_server_;
};

}  // namespace tav
