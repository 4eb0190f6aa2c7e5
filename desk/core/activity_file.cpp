/*
 * Appends activity lines to per-day files on a detached background thread. append queues lines in
 * Shared under its mutex; the thread takes the whole queue as one batch, writes it unlocked, then
 * records `done` so flush can wait for a count of queued lines. Owner and thread each hold Shared
 * through a shared_ptr, so the thread can outlive the writer when the disk hangs at exit. Old day
 * files are pruned the first time the thread writes a given date into a folder.
 */
#include "desk/core/activity_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/local_time.h"
#include "common/paths.h"
#include "common/thread_name.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// How long the destructor waits for the thread to finish before leaving it to run on alone.
constexpr auto kExitWait = std::chrono::seconds(2);

bool is_day_name(const std::string& name) {
  // Matches a name of 14 characters: ".log" at offset 10, with the first ten characters accepted
  // by is_date_text.
  return name.size() == 14 && name.compare(10, 4, ".log") == 0 && is_date_text(name.substr(0, 10));
}

struct Pending {
  fs::path folder;
  std::string date;
  std::string line;
};

}  // namespace

void prune_activity_files(const fs::path& folder, const std::string& today) {
  // With 14 days kept, oldest_kept is 13 days before today, so today and the 13 days before it
  // survive. An empty result skips pruning entirely.
  const std::string oldest_kept = date_days_before(today, ACTIVITY_DAYS_KEPT - 1);
  if (oldest_kept.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    // Dates are compared as text; in YYYY-MM-DD form, text order is day order, so any name below
    // oldest_kept is older.
    if (!is_day_name(name) || name.substr(0, 10) >= oldest_kept) continue;
    std::error_code ignored;
    // Removal errors are ignored; such a file stays until a later prune.
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

struct ActivityFileWriter::Shared {
  std::mutex mutex;
  std::condition_variable wake;     // work queued or stop asked
  std::condition_variable written;  // a batch was written
  std::deque<Pending> pending;
  // queued counts every line ever appended, dropped ones included. done is the queued count the
  // last finished batch covered; flush compares the two.
  std::uint64_t queued = 0;
  std::uint64_t done = 0;
  // Lines discarded since the last batch; each batch takes this count and resets it to zero.
  std::size_t dropped = 0;
  bool stop = false;
  bool finished = false;
  std::function<void(const std::string&)> on_error;
  Diagnostics* diagnostics = &no_diagnostics();  // set before the first line
  // Writer thread only.
  std::set<std::pair<std::string, std::string>> pruned;  // (folder, date) already pruned
  std::set<std::string> reported;                         // folders whose failure was reported

  // Lines are grouped by (folder, date) in first-seen order, so each file is opened once per
  // batch.
  void write_batch(const std::vector<Pending>& batch, std::size_t dropped_before) {
    // One open per file per batch; lines keep their order within each file.
    std::map<std::pair<fs::path, std::string>, std::string> files;
    std::vector<std::pair<fs::path, std::string>> order;
    for (const auto& p : batch) {
      auto key = std::make_pair(p.folder, p.date);
      auto [it, fresh] = files.try_emplace(key);
      if (fresh) order.push_back(key);
      // The drop notice is written once per batch, at the head of the first file, prefixed with
      // that file's date.
      if (fresh && dropped_before > 0) {
        it->second += p.date + " （写入过慢，略去 " + std::to_string(dropped_before) + " 条运行记录）\n";
        dropped_before = 0;
      }
      it->second += p.line;
      it->second += '\n';
    }
    for (const auto& key : order) {
      const auto& [folder, date] = key;
      std::error_code ec;
      fs::create_directories(folder, ec);
      // Prunes once for each (folder, date) pair this thread sees, so each new day prunes each
      // folder once.
      if (pruned.insert({path_text(folder), date}).second) prune_activity_files(folder, date);
      std::ofstream out(folder / u8_path(date + ".log"), std::ios::binary | std::ios::app);
      out << files[key];
      out.flush();
      // A folder's failure reaches on_error only once for the thread's life. The lock is needed
      // because the destructor clears on_error under the same mutex.
      if (!out && reported.insert(path_text(folder)).second) {
        const std::lock_guard<std::mutex> lock(mutex);  // the owner may be going: see the destructor
        if (on_error) on_error("运行记录无法写入：" + path_text(folder / u8_path(date + ".log")));
      }
    }
  }

  void run() {
    set_current_thread_name("activity-log");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !pending.empty(); });
      // After stop, the loop leaves only once the queue is empty, so lines queued before stop are
      // still written within the exit wait.
      if (pending.empty() && stop) break;
      std::vector<Pending> batch(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
      pending.clear();
      const std::size_t dropped_now = std::exchange(dropped, 0);
      // queued is read under the lock: lines appended during the write are not covered, and flush
      // calls waiting for them wait for the next batch.
      const std::uint64_t through = queued;
      // Copied under the lock because set_diagnostics may replace the pointer while the batch is
      // written.
      Diagnostics* const noted = diagnostics;
      lock.unlock();
      try {
        write_batch(batch, dropped_now);
      } catch (const std::exception& e) {
        // A bad path or a full disk loses these lines; the history in memory still has them.
        noted->caught("history file", e);
      }
      lock.lock();
      // done advances even when the write threw, so flush also returns for lost lines.
      done = through;
      written.notify_all();
    }
    // The lock is still held here. finished lets flush waiters return even if their target count
    // is never reached.
    finished = true;
    written.notify_all();
  }
};

ActivityFileWriter::ActivityFileWriter(std::function<void(const std::string&)> on_error)
    : shared_(std::make_shared<Shared>()) {
  shared_->on_error = std::move(on_error);
  // The lambda holds its own copy of the shared_ptr, keeping Shared alive until run returns, even
  // after the writer is destroyed.
  std::thread([shared = shared_] { shared->run(); }).detach();
}

ActivityFileWriter::~ActivityFileWriter() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stop = true;
  shared_->wake.notify_all();
  // A disk that hangs must not hang the exit: the thread keeps its own share of the state.
  shared_->written.wait_for(lock, kExitWait, [&] { return shared_->finished; });
  // Cleared under the mutex, so a later failure on the still-running thread finds no callback to
  // call.
  shared_->on_error = nullptr;  // whatever it would reach goes away with the owner
}

void ActivityFileWriter::append(const fs::path& folder, const std::string& date, std::string line) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->pending.push_back(Pending{folder, date, std::move(line)});
    ++shared_->queued;
    // Over the limit, the oldest lines go first. queued still counts them, so flush targets stay
    // reachable.
    while (shared_->pending.size() > ACTIVITY_QUEUE_LIMIT) {
      shared_->pending.pop_front();
      ++shared_->dropped;
    }
  }
  shared_->wake.notify_one();
}

void ActivityFileWriter::set_diagnostics(Diagnostics& diagnostics) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->diagnostics = &diagnostics;
}

void ActivityFileWriter::flush() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  const std::uint64_t target = shared_->queued;
  // Only lines queued before the call are waited for. finished releases the wait once the thread
  // has ended.
  shared_->written.wait(lock, [&] { return shared_->done >= target || shared_->finished; });
}

}  // namespace tav
