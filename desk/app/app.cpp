/*
 * Wires the subsystems together in the constructor. start() then takes the locks, loads the data
 * root, starts the local server and arms the timer-driven pumps. Video reports and control
 * requests arrive through the server into queues, and the pumps drain them on the UI thread; each
 * turn re-arms the next one while the window exists. A video report passes through a journal, so
 * one not yet in videos.json is replayed on the next activation. alive_ turns callbacks posted
 * from other threads into no-ops once App is destroyed.
 */
#include "desk/app/app.h"

#include <thread>

#include "common/crash_report.h"
#include "common/diagnostics_log.h"
#include "common/error_text.h"
#include "common/paths.h"
#include "desk/accounts/account_actions.h"
#include "desk/app/status_actions.h"
#include "desk/automation/site_actions.h"
#include "desk/core/token.h"
#include "desk/core/user_error.h"
#include "desk/projects/project_actions.h"
#include "desk/scheduler/scheduler_actions.h"
#include "desk/update/update_settings.h"
#include "desk/update/update_steps.h"
#include "desk/videos/video_actions.h"

namespace tav {

namespace {

std::string previous_crash_text(const std::string& folder) { return "上次异常退出，诊断信息已保存到 " + folder; }

}  // namespace

App::App(AppConfig config, EventLoop& loop, Clock& clock, ProcessSpawner& spawner, Listener& listener,
         WindowShell& shell)
    : config_(std::move(config)),
      data_(state_, config_),
      loop_(loop),
      clock_(clock),
      spawner_(spawner),
      listener_(listener),
      shell_(shell),
      ctx_{state_, config_, data_, loop_, clock_, spawner_, listener_} {
  ctx_.log_writer = &scheduler_;
  ctx_.activity = &activity_;
  // The writer's callback may run off the UI thread. Posting hands the status change to the loop,
  // and the expired check drops it once App, and alive_ with it, is gone.
  std::weak_ptr<bool> alive = alive_;
  activity_file_ = std::make_unique<ActivityFileWriter>([this, alive](const std::string& message) {
    loop_.post([this, alive, message] {
      if (!alive.expired()) ctx_.set_status(message);
    });
  });
  activity_.set_sink([this](const ActivityEntry& entry) {
    // Entries are skipped when no root is active yet or when the time is shorter than a date.
    // Otherwise the first ten characters of the entry's time name the day's file.
    if (state_.data_root.empty() || entry.time.size() < 10) return;
    activity_file_->append(state_.data_root / ACTIVITY_FOLDER, entry.time.substr(0, 10), activity_line(entry));
  });
  accounts_.attach_videos(videos_);
  // When accounts change, the scheduler's account list is refreshed and the listener is told that
  // the scheduler page changed.
  register_account_actions(actions_, accounts_, browsers_, [this] {
    scheduler_.refresh_scheduler_accounts();
    listener_.scheduler_changed();
  });
  register_status_actions(
      actions_, StatusSources{ctx_, accounts_, browsers_, videos_, jobs_, scheduler_}, [this] { show_from_tray(); },
      [this] { shell_.show_workbench(); });
  register_scheduler_actions(actions_, scheduler_);
  register_video_actions(actions_, videos_, accounts_);
  register_project_actions(actions_, projects_);
  set_video_handler([this](const VideoReport& report) { videos_.record_video(report); });
  scheduler_.set_open_workbench([this] { shell_.show_workbench(); });
  automation_.register_actions(actions_);
  register_site_actions(actions_, site_profile_, browsers_.extension_links(), automation_.jobs(),
                        SiteActionHooks{[this](const std::string& id) {
                                          const Json* account = accounts_.find_by_id(id);
                                          return account ? text_or_empty(member(*account, "name")) : std::string();
                                        },
                                        [this](const std::string& text, bool error) { site_log(text, error); }});
  site_profile_.set_report([this](const std::string& text, bool error) { site_log(text, error); });
  videos_.set_on_job_video([this](const std::string& job_id) { automation_.job_videos_recorded(job_id); });
  // The default that start_video_server hands to the server, unless set_automation_files replaced
  // it before start.
  automation_files_ = &automation_.files();
}

App::~App() = default;

void App::set_diagnostics(Diagnostics& diagnostics) {
  ctx_.diagnostics = &diagnostics;
  actions_.set_diagnostics(diagnostics);
  activity_file_->set_diagnostics(diagnostics);
}

void App::start(const AppHooks& hooks) {
  update_manager_ = std::make_shared<UpdateManager>(default_update_config(), spawner_);
  update_steps_ =
      std::make_unique<UpdateSteps>(ctx_, update_manager_, executable_dir(), [this] { exit_application(); });
  state_.update_check_running = false;
  // Runs before take_locks, which locks state_.data_root.
  data_.load_settings();
  // Nothing is written before the locks are ours: a second start leaves the files as they were.
  take_locks();
  follow_data_root();
  ctx_.diag().info("start", std::string("TavrineDesk ") + APP_VERSION + ", data root " + path_text(state_.data_root));
  update_manager_->set_base_url(update_base_url(state_.settings));

  // The token, and the key derived from it, are handed to both logs as secrets before any later
  // line is written.
  state_.control_token = ensure_control_token(config_.settings_home);
  state_.automation_key = derive_automation_key(state_.control_token);
  activity_.set_secrets({state_.control_token, state_.automation_key});
  ctx_.diag().set_secrets({state_.control_token, state_.automation_key});
  // With detection off, an empty candidate list is used instead of looking for installed browsers.
  if (config_.detect_installed_browsers) {
    browsers_.choose_at_startup();
  } else {
    browsers_.choose_at_startup(BrowserCandidates{});
  }

  ctx_.set_status("准备就绪");
  if (hooks.build_main_window) hooks.build_main_window();

  // Loads the owners' records and replays the video journal. Only then are the listeners told, so
  // the window shows the loaded data.
  activate(state_.data_root);
  announce_previous_crash();
  listener_.accounts_changed();
  listener_.scheduler_changed();
  listener_.projects_changed();
  listener_.jobs_changed();
  listener_.data_root_changed(path_text(state_.data_root));
  ctx_.set_status("数据目录：" + path_text(state_.data_root));

  start_video_server();
  if (hooks.start_tray) hooks.start_tray();
  if (hooks.ensure_shortcut) {
    // Detached: start() does not wait for it, and nothing joins it later.
    std::thread(hooks.ensure_shortcut).detach();
  }

  // Each pump gets its first turn here. Every turn arms the next one, so each chain stops once its
  // own exists or exiting check fails.
  arm(kVideoPumpMs, &App::drain_video_events, &video_lateness_);
  arm(kControlPumpMs, &App::drain_control_events, &control_lateness_);
  arm(kTrayPumpMs, &App::drain_tray_actions, &tray_lateness_);
  // Lateness logging runs only when log_pump_lateness_to gave a file before start.
  if (!lateness_file_.empty()) {
    lateness_log_ = std::make_unique<PumpLatenessLog>(clock_, lateness_file_);
    lateness_log_->add("control", control_lateness_);
    lateness_log_->add("video", video_lateness_);
    lateness_log_->add("tray", tray_lateness_);
    loop_.after(kLatenessLogMs, [this] { log_pump_lateness(); });
  }
  watch_site_profile();  // after the server's status line, so a refused override stays in view
  loop_.after(UpdateSteps::kFirstCheckMs, [this] { check_for_updates(false); });
  automation_.start_watchdog();
}

void App::take_locks() {
  settings_lock_ = InstanceLock::try_take(config_.settings_home);
  if (!settings_lock_) {
    // The settings folder is locked first, so this throw leaves every file as it was.
    throw DeskAlreadyRunning(config_.settings_home, false, read_lock_holder(config_.settings_home));
  }
  data_.lock_root(state_.data_root);
  // Leftovers of an interrupted save are removed only once both locks are held. A failed removal
  // is ignored.
  for (const char* stray : {"launcher_settings.json.tmp", "codex_control_token.tmp"}) {
    std::error_code ignored;
    std::filesystem::remove(config_.settings_home / stray, ignored);
  }
}

// Never raises: without a port the program runs on without a server.
void App::start_video_server() {
  ServerSettings settings;
  settings.control_token = state_.control_token;
  settings.automation_key = state_.automation_key;
  settings.control_timeout = std::chrono::milliseconds(config_.control_request_timeout_ms);
  // Server threads call this after queuing a request, so the UI thread answers it without waiting
  // for the next timer turn.
  settings.control_queued = [this] { control_request_queued(); };
  settings.diagnostics = &ctx_.diag();
  try {
    // An accepted report reaches the disk before its 200 goes out.
    VideoSink sink = [this](VideoReport report) {
      // video_events_ receives the report only inside append's callback, after the journal holds
      // it.
      video_journal_.append(report, [&] { video_events_.push(std::move(report)); });
    };
    auto server = std::make_unique<LocalServer>(settings, control_events_, std::move(sink), automation_files_);
    server->start(config_.server_port);
    video_server_ = std::move(server);
    // Set only after a successful start, so exit_application stops a server only when there is
    // one.
    stop_server_ = [this] { video_server_->stop(); };
    // A second start finds this desk through the locks.
    settings_lock_->announce(video_server_->port());
    data_.announce_port(video_server_->port());
    ctx_.set_status("本地汇总服务已启动：127.0.0.1:" + std::to_string(video_server_->port()));
  } catch (const std::exception& e) {
    // A failed start leaves no server: server_port() then gives 0, and no port is announced to the
    // locks.
    video_server_.reset();
    ctx_.diag().caught("local server start", e, DiagnosticLevel::error);
    ctx_.set_status(std::string("任务栏汇总服务启动失败：") + e.what());
  }
}

void App::watch_site_profile() {
  site_profile_.refresh();
  // Re-armed without lateness tracking; the chain ends when the window is gone or exit has begun.
  if (shell_.exists() && !state_.exiting) arm(kSiteProfileWatchMs, &App::watch_site_profile);
}

void App::site_log(const std::string& text, bool error) {
  ctx_.set_status(text);
  ctx_.scheduler_log_write(text, error);  // its redraw shows the override's names as well
}

void App::arm(std::int64_t ms, void (App::*turn)(), PumpLateness* lateness) {
  // due is fixed when the turn is armed, so fired() can measure how late the loop ran it. Without
  // a lateness record nothing is measured.
  const double due = lateness ? lateness->due_in(ms) : 0.0;
  loop_.after(ms, [this, turn, lateness, due] {
    if (lateness) lateness->fired(due);
    (this->*turn)();
  });
}

void App::log_pump_lateness() {
  lateness_log_->write();  // a line that could not be written is only a gap in the figures
  if (shell_.exists() && !state_.exiting) loop_.after(kLatenessLogMs, [this] { log_pump_lateness(); });
}

void App::drain_video_events() {
  record_waiting_videos();
  // Unlike the other pumps, this one keeps turning during exit until the window is destroyed.
  if (shell_.exists()) arm(kVideoPumpMs, &App::drain_video_events, &video_lateness_);
}

void App::record_waiting_videos() {
  // Everything journaled up to here is in the queue already (append publishes under its lock).
  const std::uint64_t mark = video_journal_.mark();
  // The batch spans the whole drain, so the seen() calls for many reports count as one change.
  ExtensionLinks::Batch batch(browsers_.extension_links());
  while (auto report = video_events_.try_pop()) {
    extension_heard_from(report->account_id);
    // One bad report must not stop the pump: the next ones still get recorded.
    record_one_video(*report, "video pump");
  }
  try {
    // The journal is cleared only when flush succeeds and no report since the journal was opened
    // had to be held.
    if (videos_.flush() && !journal_held_) video_journal_.clear_through(mark);
  } catch (const std::exception& e) {
    // The journal keeps the entries; a later turn clears them, a restart replays them.
    ctx_.diag().caught("video pump: clearing videos.journal", e);
  }
}

void App::replay_video_journal() {
  // What an earlier root's journal holds stays in its file; this one starts clear.
  journal_held_ = false;
  // open gives what the file already holds and the mark up to which it may be cleared.
  const auto leftovers = video_journal_.open(state_.data_root / VIDEO_JOURNAL_FILE, ctx_.diag());
  for (const auto& report : leftovers.reports) record_one_video(report, "video journal replay");
  try {
    if (videos_.flush() && !journal_held_) video_journal_.clear_through(leftovers.mark);
  } catch (const std::exception& e) {
    ctx_.diag().caught("video journal replay: clearing videos.journal", e);
  }
}

void App::record_one_video(const VideoReport& report, const char* where) {
  // Without a handler nothing is recorded and nothing is kept aside.
  if (!video_handler_) return;
  try {
    video_handler_(report);
  } catch (const std::exception& e) {
    ctx_.diag().caught(std::string(where) + ": recording " + report.url + " of " + report.account_id, e,
                       DiagnosticLevel::error);
    // The user reads the reason; a fault of the program's own has no Chinese text of its own.
    const std::string reason = error_kind(e) == ErrorKind::internal ? "程序内部错误" : user_failure_text(e);
    try {
      append_rejected_video(state_.data_root / REJECTED_VIDEOS_FILE, report, reason, failure_detail(e),
                            clock_.local_time_text());
    } catch (const std::exception& kept) {
      // Neither recorded nor kept aside: the journal holds it until the next start replays it.
      ctx_.diag().caught(std::string(where) + ": writing " + REJECTED_VIDEOS_FILE, kept, DiagnosticLevel::error);
      journal_held_ = true;
      ctx_.set_status("视频上报无法记录：" + reason + "；将在下次启动时重试");
      // No history entry is written here; only the status line tells of it.
      return;
    }
    const std::string text = "视频上报无法记录：" + reason + "；已保存到 " + REJECTED_VIDEOS_FILE;
    ctx_.set_status(text);
    // Once kept aside, the report counts as handled, so the journal may be cleared.
    ctx_.record_activity(ActivityEntry{.failure = true, .text = text});
  }
}

void App::follow_data_root() {
  const std::filesystem::path logs = state_.data_root / LOGS_FOLDER_NAME;
  ctx_.diag().set_folder(logs);
  set_crash_folder(logs / CRASHES_FOLDER_NAME);
}

void App::announce_previous_crash() {
  const std::filesystem::path folder = state_.data_root / LOGS_FOLDER_NAME / CRASHES_FOLDER_NAME;
  // Only reports not yet marked as announced are told; the last of them goes to the diagnostics.
  const auto reports = unannounced_crash_reports(folder);
  if (reports.empty()) return;
  ctx_.diag().warning("start", "crash reports of an earlier run: " + reports.back());
  const std::string text = previous_crash_text(path_text(folder));
  ctx_.record_activity(ActivityEntry{.failure = true, .text = text});
  listener_.previous_crash(text, path_text(folder));
  try {
    mark_crash_reports_announced(folder, reports);
  } catch (const std::exception& e) {
    // The next start tells it again: better twice than never.
    ctx_.diag().caught("start: remembering the crash reports told", e);
  }
}

void App::mark_codex_connected() {
  state_.last_codex_access = clock_.local_time_text();
  listener_.codex_connected(*state_.last_codex_access);
}

void App::extension_heard_from(const Json& payload) {
  extension_heard_from(text_or_empty(member(payload, "account_id")));
}

void App::extension_heard_from(const std::string& account_id) {
  // The request passed the automation key already; its account must be one of ours.
  if (!account_id.empty() && accounts_.find_by_id(account_id)) browsers_.extension_links().seen(account_id);
}

void App::drain_control_events() {
  control_budget_ = kControlPerTurn;  // a new period: its turns together answer at most this many
  answer_control_requests();
  if (shell_.exists() && !state_.exiting) arm(kControlPumpMs, &App::drain_control_events, &control_lateness_);
}

void App::control_request_queued() {
  // exchange returns the previous value, so while a woken turn is already posted, further requests
  // add no second post.
  if (control_wake_posted_.exchange(true)) return;
  std::weak_ptr<bool> alive = alive_;
  loop_.post([this, alive] {
    if (alive.expired()) return;
    control_wake_posted_ = false;  // a request queued from here on posts the next turn
    // A woken turn spends the same budget as the timer turns, so it may answer nothing once the
    // period's budget is used up.
    if (shell_.exists() && !state_.exiting) answer_control_requests();
  });
}

void App::answer_control_requests() {
  ExtensionLinks::Batch batch(browsers_.extension_links());  // a burst of first polls redraws once
  // Each answered request costs one unit. With 20 left and 25 queued, 20 are answered and 5 wait
  // for the next timer turn, which resets the budget.
  for (; control_budget_ > 0; --control_budget_) {
    auto request = control_events_.try_pop();
    if (!request) break;
    // Extension requests mark their account's extension as seen; any other request marks the
    // control client as connected.
    if (request->extension) {
      extension_heard_from(request->payload);
    } else {
      mark_codex_connected();
    }
    request->reply->put(actions_.envelope(request->action, request->payload));
  }
}

void App::drain_tray_actions() {
  // "quit" returns without re-arming, since exit destroys the window. Other actions are ignored.
  while (auto action = tray_actions_.try_pop()) {
    if (*action == "show") {
      show_from_tray();
    } else if (*action == "quit") {
      exit_application();
      return;
    }
  }
  if (shell_.exists() && !state_.exiting) arm(kTrayPumpMs, &App::drain_tray_actions, &tray_lateness_);
}

void App::on_close() {
  // After exit has begun, a close request does not hide the window to the tray.
  if (state_.exiting) return;
  shell_.hide_to_tray();
  ctx_.set_status("Tavrine工作台正在系统托盘中运行");
}

void App::show_from_tray() {
  shell_.show_from_tray();
  ctx_.set_status("已从系统托盘恢复");
}

void App::exit_application() {
  // A second call does nothing, so the tray's quit and an update's exit cannot run the shutdown
  // twice.
  if (state_.exiting) return;
  state_.exiting = true;
  shell_.remove_tray_icon();
  if (stop_server_) {
    try {
      stop_server_();
    } catch (const std::exception& e) {
      ctx_.diag().caught("exit: stopping the local server", e);
    }
  }
  ctx_.diag().info("exit", "full exit");
  shell_.destroy();
}

void App::activate(const std::filesystem::path& folder) {
  // If activate throws, nothing below runs and the exception reaches the caller.
  data_.activate(folder, [this] {
    accounts_.load();
    videos_.load();
    scheduler_settings_.load();
    jobs_.load();
    projects_.load();
  });
  follow_data_root();
  automation_.after_activation();
  // The replay comes after the loads, since recording a report needs the accounts and videos of
  // the new root.
  replay_video_journal();
  videos_.resume_interrupted_downloads();
}

WindowServices App::window_services() {
  return WindowServices{ctx_,
                        accounts_,
                        browsers_,
                        [this](const std::filesystem::path& folder) { choose_data_root(folder); },
                        [this](bool manual) { check_for_updates(manual); },
                        [this] { on_close(); },
                        exporter_};
}

WorkbenchServices App::workbench_services() {
  return WorkbenchServices{ctx_,       accounts_, browsers_,    projects_,     jobs_, automation_.jobs(),
                           scheduler_, videos_,   site_profile_, exporter_};
}

void App::choose_data_root(const std::filesystem::path& folder) {
  record_waiting_videos();  // reports accepted so far belong to the root that is active now
  activate(folder);
  listener_.accounts_changed();
  listener_.scheduler_changed();
  listener_.projects_changed();
  listener_.jobs_changed();
  listener_.videos_changed();
  listener_.data_root_changed(path_text(state_.data_root));
  ctx_.set_status("数据目录：" + path_text(state_.data_root));
}

void App::check_for_updates(bool manual) {
  if (update_steps_) update_steps_->check_for_updates(manual);
}

}  // namespace tav
