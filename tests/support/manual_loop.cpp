/*
 * Drives time by hand for tests. ManualEventLoop keeps its own millisecond count, now_ms_, and
 * moves the shared ManualClock by the same steps as timers fire, so each callback sees the clock
 * at its due time. Calls posted from any thread wait in a mutex-guarded deque and run on the
 * thread that calls advance or run_ready. timers_ has no lock, so after, advance and
 * pending_timers belong on that one thread. run_until joins both for work finished on other
 * threads.
 */
#include "tests/support/manual_loop.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace tav::testing {

// Cancelling only marks the timer. It stays queued until its due time and is then skipped, and
// pending_timers leaves it out.
struct ManualEventLoop::Timer : TimerHandle {
  std::function<void()> fn;
  bool cancelled = false;
  void cancel() override { cancelled = true; }
};

std::string ManualClock::local_time_text() const {
  return format_local_time(static_cast<std::time_t>(now_), "%Y-%m-%d %H:%M:%S");
}

// Fields the text does not supply stay zero. tm_isdst -1 lets mktime decide whether daylight
// saving applies to that local time.
void ManualClock::set_local(const std::string& text) {
  std::tm tm{};
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
              &tm.tm_sec);
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  now_ = static_cast<double>(std::mktime(&tm));
}

void ManualEventLoop::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    posted_.push_back(std::move(fn));
  }
  posted_cv_.notify_all();
}

// This returns true at once when calls are already waiting.
bool ManualEventLoop::wait_for_posted(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(posted_mutex_);
  return posted_cv_.wait_for(lock, limit, [this] { return !posted_.empty(); });
}

bool run_until(ManualEventLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    loop.run_ready();
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Short slices, so conditions that other threads change without posting are seen too.
    loop.wait_for_posted(std::min(left, std::chrono::milliseconds(10)));
  }
}

std::shared_ptr<TimerHandle> ManualEventLoop::after(std::int64_t ms, std::function<void()> fn) {
  auto timer = std::make_shared<Timer>();
  timer->fn = std::move(fn);
  // The key is the due time plus a sequence number, so timers due at the same time run in the
  // order they were added. A negative delay counts as 0.
  timers_.emplace(std::make_pair(now_ms_ + (ms < 0 ? 0 : ms), seq_++), timer);
  return timer;
}

bool ManualEventLoop::run_posted() {
  bool ran = false;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(posted_mutex_);
      if (posted_.empty()) break;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ran = true;
  }
  return ran;
}

void ManualEventLoop::run_ready() { advance(0); }

void ManualEventLoop::advance(std::int64_t ms) {
  // From now 0 with timers due at 30 and 50, advance(40) moves the clock to 30, runs that timer,
  // leaves the one at 50 and ends with the clock at 40.
  const std::int64_t end = now_ms_ + ms;
  run_posted();
  for (;;) {
    auto it = timers_.begin();
    // begin() is read afresh each round, so a timer that a callback adds within `end` also runs in
    // this call.
    if (it == timers_.end() || it->first.first > end) break;
    const std::int64_t due = it->first.first;
    auto timer = it->second;
    timers_.erase(it);
    if (due > now_ms_) {
      clock_.advance_ms(due - now_ms_);
      now_ms_ = due;
    }
    if (!timer->cancelled) timer->fn();
    // Calls posted by a timer run before the next timer.
    run_posted();
  }
  if (end > now_ms_) {
    clock_.advance_ms(end - now_ms_);
    now_ms_ = end;
  }
  run_posted();
}

std::size_t ManualEventLoop::pending_timers() const {
  std::size_t n = 0;
  for (const auto& [key, timer] : timers_) n += timer->cancelled ? 0 : 1;
  return n;
}

void RecordingSpawner::spawn(const SpawnRequest& request) {
  const int index = static_cast<int>(started.size());
  started.push_back(request);
  // The request is recorded before the throw, so `started` includes the failing call.
  if ((!fail_program.empty() && !request.argv.empty() && request.argv[0] == fail_program) || index == fail_on_call) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), request.argv.at(0));
  }
}

}  // namespace tav::testing
