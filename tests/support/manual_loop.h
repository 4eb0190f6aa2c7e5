#pragma once
// A deterministic event loop and clock for tests: time moves only when the test says so.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "desk/core/ports.h"

namespace tav::testing {

class ManualClock : public Clock {
 public:
  explicit ManualClock(double start = 1767225600.0 /* 2026-01-01 00:00:00 UTC */) : now_(start) {}
  double now() const override { return now_; }
  std::string local_time_text() const override;
  void set(double t) { now_ = t; }
  void advance_ms(std::int64_t ms) { now_ += static_cast<double>(ms) / 1000.0; }
  // Sets the clock to a local wall time "YYYY-MM-DD HH:MM:SS".
  void set_local(const std::string& text);

 private:
  double now_;
};

class ManualEventLoop : public EventLoop {
 public:
  explicit ManualEventLoop(ManualClock& clock) : clock_(clock) {}

  void post(std::function<void()> fn) override;
  std::shared_ptr<TimerHandle> after(std::int64_t ms, std::function<void()> fn) override;

  // Runs posted calls, then every timer due up to now + ms in due order, moving the clock.
  void advance(std::int64_t ms);
  // Runs posted calls and timers due now.
  void run_ready();
  std::size_t pending_timers() const;
  // Waits until some thread has posted a call that has not run yet; false after `limit`.
  bool wait_for_posted(std::chrono::milliseconds limit);
  std::int64_t now_ms() const { return now_ms_; }

 private:
  struct Timer;
  bool run_posted();
  ManualClock& clock_;
  std::int64_t now_ms_ = 0;
  std::uint64_t seq_ = 0;
  std::multimap<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Timer>> timers_;
  mutable std::mutex posted_mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
};

// Runs the loop's ready work until `done` holds, waiting for posts from other threads in
// between (and re-checking `done` at least every 10 ms); false when `limit` passes first.
bool run_until(ManualEventLoop& loop, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

class RecordingSpawner : public ProcessSpawner {
 public:
  void spawn(const SpawnRequest& request) override;
  std::vector<SpawnRequest> started;
  // Calls whose argv[0] equals this fail with a system error.
  std::string fail_program;
  int fail_on_call = -1;  // 0-based index of a call that fails
};

class FakeShell : public WindowShell {
 public:
  void hide_to_tray() override { hidden = true; }
  void show_from_tray() override {
    hidden = false;
    ++shows;
  }
  void show_workbench() override { ++workbench_shows; }
  void remove_tray_icon() override { tray_removed = true; }
  void destroy() override {
    destroyed = true;
    ++destroys;
  }
  bool exists() const override { return !destroyed; }
  bool hidden = false;
  bool tray_removed = false;
  bool destroyed = false;
  int shows = 0;
  int destroys = 0;
  int workbench_shows = 0;
};

class RecordingListener : public Listener {
 public:
  void accounts_changed() override { ++account_changes; }
  void status_text(const std::string& text) override { statuses.push_back(text); }
  void codex_connected(const std::string& when) override { codex.push_back(when); }
  void show_message(const std::string& title, const std::string& text, MessageKind kind) override {
    messages.push_back({title, text, kind == MessageKind::error, kind});
  }
  void scheduler_log_changed() override { ++log_changes; }
  void activity_changed() override { ++activity_changes; }
  void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answer) override {
    questions.push_back(title + "\n" + text);
    answer(confirm_answer);
  }
  void previous_crash(const std::string& text, const std::string& folder) override {
    crash_notices.push_back({text, folder});
  }
  struct Message {
    std::string title, text;
    bool error;
    MessageKind kind;
  };
  struct CrashNotice {
    std::string text, folder;
  };
  std::vector<CrashNotice> crash_notices;
  std::vector<std::string> statuses;
  std::vector<std::string> codex;
  std::vector<Message> messages;
  int account_changes = 0;
  int log_changes = 0;
  int activity_changes = 0;
  std::vector<std::string> questions;
  bool confirm_answer = true;
};

}  // namespace tav::testing
