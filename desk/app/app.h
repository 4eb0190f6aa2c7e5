#pragma once
// The composition root of TavrineDesk: builds the subsystems in start-up order, runs the pumps
// and ends the program. Each subsystem owns its records; only the UI thread calls App.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/accounts/scheduler_settings_store.h"
#include "desk/app/diagnostics_export.h"
#include "desk/app/window_services.h"
#include "desk/app/workbench_services.h"
#include "desk/automation/job_store.h"
#include "desk/automation/project_automation.h"
#include "desk/automation/site_profile.h"
#include "desk/core/action_table.h"
#include "desk/core/activity_file.h"
#include "desk/core/activity_log.h"
#include "desk/core/config.h"
#include "desk/core/context.h"
#include "desk/core/data_root.h"
#include "desk/core/ports.h"
#include "desk/core/pump_lateness.h"
#include "desk/core/state.h"
#include "desk/projects/project_store.h"
#include "desk/scheduler/scheduler.h"
#include "desk/server/control_queue.h"
#include "desk/server/local_server.h"
#include "desk/videos/video_journal.h"
#include "desk/videos/video_library.h"

namespace tav {

namespace testing {
// Tests reach the subsystems through this seam, which only the test support defines; production
// code gets them through window_services() and workbench_services().
struct AppSeam;
}  // namespace testing

class UpdateManager;
class UpdateSteps;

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
  static constexpr std::int64_t kSiteProfileWatchMs = 2000;
  static constexpr std::int64_t kLatenessLogMs = 1000;

  App(AppConfig config, EventLoop& loop, Clock& clock, ProcessSpawner& spawner, Listener& listener, WindowShell& shell);
  ~App();
  // Before start(): the program's diagnostics channel (without one, nothing is kept).
  void set_diagnostics(Diagnostics& diagnostics);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the start-up sequence; throws (UserError, filesystem errors) when it must be abandoned,
  // DeskAlreadyRunning when another desk holds the settings folder or the data root (then
  // nothing has been written).
  void start(const AppHooks& hooks = {});

  void on_close();
  void exit_application();
  void show_from_tray();
  // Activates a folder the user picked; on failure the previous root stays active (rethrows).
  void choose_data_root(const std::filesystem::path& folder);
  // The update button (manual) and the timer after start (automatic).
  void check_for_updates(bool manual);

  // One turn of each pump; each re-arms itself while the window exists.
  void drain_video_events();
  void drain_control_events();
  void drain_tray_actions();
  // Any thread: a control request was queued. The control pump takes a turn as soon as the UI
  // thread is free, besides its timer turns (one such turn waits at a time). All turns between two
  // timer turns answer at most kControlPerTurn requests together, so a burst still cannot hold
  // the window: what is over waits for the next timer turns.
  void control_request_queued();

  // Before start(): append the pumps' lateness to `file` once a second (PumpLatenessLog), for
  // load benchmarks.
  void log_pump_lateness_to(std::filesystem::path file) { lateness_file_ = std::move(file); }
  // How late each pump's timer turns fired so far.
  const PumpLateness& control_lateness() const { return control_lateness_; }
  const PumpLateness& video_lateness() const { return video_lateness_; }
  const PumpLateness& tray_lateness() const { return tray_lateness_; }

  // What the main window works with.
  WindowServices window_services();
  // What the workbench pages work with.
  WorkbenchServices workbench_services();
  // The spawner may be called from any thread (the system's may): browsers then start off the UI
  // thread.
  void start_browsers_off_ui_thread(bool on) { browsers_.set_starts_elsewhere(on); }

  Context& context() { return ctx_; }
  WorkbenchState& state() { return state_; }
  const AppConfig& config() const { return config_; }
  DataRoot& data() { return data_; }
  ActionTable& actions() { return actions_; }
  ActivityLog& activity() { return activity_; }
  DiagnosticsExport& diagnostics_export() { return exporter_; }
  // The daily files of the history (tests flush it).
  ActivityFileWriter& activity_file() { return *activity_file_; }
  ControlQueue& control_events() { return control_events_; }
  VideoQueue& video_events() { return video_events_; }
  TrayQueue& tray_actions() { return tray_actions_; }
  // The extension's file and clipboard routes; takes effect when the server starts.
  void set_automation_files(AutomationFiles* files) { automation_files_ = files; }
  // The port the local server listens on; 0 while there is none.
  int server_port() const { return video_server_ ? video_server_->port() : 0; }

  // Where video reports go (the video library connects itself here).
  void set_video_handler(std::function<void(const VideoReport&)> handler) { video_handler_ = std::move(handler); }

 private:
  friend struct testing::AppSeam;

  // Makes `folder` the data root and loads every owner's records from it.
  void activate(const std::filesystem::path& folder);
  void mark_codex_connected();
  // An authorised poll, status or video report: its account's extension is connected.
  void extension_heard_from(const Json& payload);
  void extension_heard_from(const std::string& account_id);
  // The settings folder's lock, then the data root's; clears what an ended run left half-saved.
  void take_locks();
  void start_video_server();
  // Records the reports waiting in video_events and, once videos.json holds them, forgets them
  // in the journal.
  void record_waiting_videos();
  // Makes the journal of the active data root current and records what an earlier run left in it.
  void replay_video_journal();
  // Hands one report to the video library; one that cannot be recorded is kept in
  // rejected_videos.jsonl, or, when not even that works, held in the journal.
  void record_one_video(const VideoReport& report, const char* where);
  // The diagnostics and crash reports follow the active data root.
  void follow_data_root();
  // Tells the user once about crash reports an earlier run left in the data root.
  void announce_previous_crash();
  // Runs `turn` in `ms`; its lateness counts in `lateness` when given.
  void arm(std::int64_t ms, void (App::*turn)(), PumpLateness* lateness = nullptr);
  // One turn of the control pump: in arrival order, as many requests as the period's budget allows.
  void answer_control_requests();
  // Appends the pumps' lateness to the configured file, once a second while the window exists.
  void log_pump_lateness();
  // Re-reads the site profile's override when it changed, while the window exists.
  void watch_site_profile();
  // The one place where site-profile and page-check lines reach the status line and the
  // scheduler log.
  void site_log(const std::string& text, bool error);

  AppConfig config_;
  WorkbenchState state_;
  std::unique_ptr<InstanceLock> settings_lock_;
  DataRoot data_;
  EventLoop& loop_;
  Clock& clock_;
  ProcessSpawner& spawner_;
  Listener& listener_;
  WindowShell& shell_;
  Context ctx_;
  ActivityLog activity_;
  // Expires with App: what the file writer posts back after that finds nobody.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<ActivityFileWriter> activity_file_;
  // The owners of the records come first: the subsystems below hold references to them.
  SchedulerSettingsStore scheduler_settings_{ctx_};
  AccountRegistry accounts_{ctx_, scheduler_settings_};
  JobStore jobs_{ctx_};
  ProjectStore projects_{ctx_, jobs_};
  BrowserLauncher browsers_{ctx_};
  Scheduler scheduler_{ctx_, accounts_, browsers_, scheduler_settings_};
  VideoLibrary videos_{ctx_, accounts_, jobs_};
  ProjectAutomation automation_{ctx_, jobs_, accounts_, browsers_, projects_, scheduler_};
  SiteProfile site_profile_{config_.resource_dir / "bundled_extension" / SITE_PROFILE_FILE_NAME,
                            config_.settings_home / SITE_PROFILE_FILE_NAME};
  DiagnosticsExport exporter_{ctx_, accounts_, browsers_.extension_links(), projects_, jobs_, videos_, site_profile_};

  ControlQueue control_events_;
  // Set while a turn woken by a queued request waits to run; request threads set it.
  std::atomic<bool> control_wake_posted_{false};
  // Requests the control pump may still answer before its next timer turn (UI thread).
  int control_budget_ = kControlPerTurn;
  PumpLateness control_lateness_{clock_};
  PumpLateness video_lateness_{clock_};
  PumpLateness tray_lateness_{clock_};
  std::filesystem::path lateness_file_;
  std::unique_ptr<PumpLatenessLog> lateness_log_;
  VideoQueue video_events_;
  VideoJournal video_journal_;
  // Set when a report could be neither recorded nor kept aside: the journal then keeps every
  // entry until the next start replays them.
  bool journal_held_ = false;
  TrayQueue tray_actions_;
  ActionTable actions_;
  std::function<void(const VideoReport&)> video_handler_;
  std::function<void()> stop_server_;
  std::shared_ptr<UpdateManager> update_manager_;
  std::unique_ptr<UpdateSteps> update_steps_;
  AutomationFiles* automation_files_ = nullptr;
  // Declared after the queues so that it stops before they go.
  std::unique_ptr<LocalServer> video_server_;
};

}  // namespace tav
