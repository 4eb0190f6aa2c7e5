#pragma once
// What the core calls and the outside implements: the event loop, the clock, process starts,
// the window shell, change announcements and the diagnostics channel (Diagnostics, shared with the
// bridge and the updater, so it lives in common/).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/json_store.h"
#include "common/process.h"

namespace tav {

// A timer armed with EventLoop::after; cancelling a fired or cancelled timer does nothing.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  virtual void cancel() = 0;
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Thread-safe: runs `fn` on the UI thread soon.
  virtual void post(std::function<void()> fn) = 0;
  // UI thread only: runs `fn` once after `ms` milliseconds.
  virtual std::shared_ptr<TimerHandle> after(std::int64_t ms, std::function<void()> fn) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch.
  virtual double now() const = 0;
  // Local time as "%Y-%m-%d %H:%M:%S".
  virtual std::string local_time_text() const = 0;
  // Local date "%Y-%m-%d".
  std::string today() const { return local_time_text().substr(0, 10); }
};

// The window the core may hide, show or close; implemented by the Qt main window.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  virtual void hide_to_tray() = 0;
  virtual void show_from_tray() = 0;  // un-hide, restore, raise, focus
  virtual void show_workbench() {}    // the workbench view with its tabs
  virtual void remove_tray_icon() = 0;
  virtual void destroy() = 0;  // ends the UI loop
  virtual bool exists() const = 0;
};

// What a message box says by its icon.
enum class MessageKind { info, warning, error };

// The one writer of the scheduler page's log (the scheduler): every module that has something
// for that log writes it here, so the log view, the activity history and its file all see it.
class SchedulerLog {
 public:
  virtual ~SchedulerLog() = default;
  virtual void scheduler_log_write(const std::string& text, bool error = false) = 0;
};

// Change announcements; every method has a no-op default.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void accounts_changed() {}
  virtual void videos_changed() {}
  virtual void jobs_changed() {}
  virtual void projects_changed() {}
  virtual void scheduler_changed() {}
  virtual void status_text(const std::string& /*text*/) {}
  virtual void codex_connected(const std::string& /*when*/) {}
  // The scheduler page's log view has a new message (written through SchedulerLog).
  virtual void scheduler_log_changed() {}
  // The activity history has a new entry or was cleared.
  virtual void activity_changed() {}
  virtual void data_root_changed(const std::string& /*root*/) {}
  // Result of background work meant for the user, in a box of its kind.
  virtual void show_message(const std::string& /*title*/, const std::string& /*text*/, MessageKind /*kind*/) {}
  // The previous run ended in a crash: `text` says so and where its report lies (`folder`), for a
  // message with a button that opens the folder. Once per report.
  virtual void previous_crash(const std::string& /*text*/, const std::string& /*folder*/) {}
  // A yes/no question answered later through `answer`.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): a sink; a window keeps it to answer later
  virtual void confirm(const std::string& /*title*/, const std::string& /*text*/, std::function<void(bool)> answer) {
    answer(false);
  }
};

}  // namespace tav
