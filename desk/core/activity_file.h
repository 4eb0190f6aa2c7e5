#pragma once
// The daily files of the activity history: logs/YYYY-MM-DD.log in the data root, plain UTF-8
// lines, appended by a thread of their own so a slow disk never holds up the UI thread. Day
// files older than ACTIVITY_DAYS_KEPT days are deleted when a day's first line is written.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/diagnostics.h"
#include "common/local_time.h"  // date_days_before

namespace tav {

inline constexpr int ACTIVITY_DAYS_KEPT = 14;
inline constexpr const char* ACTIVITY_FOLDER = "logs";
// Lines waiting beyond this are dropped, the oldest first, and the drop is noted in the file.
inline constexpr std::size_t ACTIVITY_QUEUE_LIMIT = 10000;

class ActivityFileWriter {
 public:
  // `on_error` runs on the writer's thread, once per folder that cannot be written.
  explicit ActivityFileWriter(std::function<void(const std::string& message)> on_error = {});
  // Writes what is queued, waiting at most a short while for the disk, then lets the thread go.
  ~ActivityFileWriter();
  ActivityFileWriter(const ActivityFileWriter&) = delete;
  ActivityFileWriter& operator=(const ActivityFileWriter&) = delete;

  // Queues `line` for `folder`/`date`.log and returns at once.
  void append(const std::filesystem::path& folder, const std::string& date, std::string line);
  // Blocks until every line queued before the call is written (or failed).
  void flush();
  // Where a batch that could not be written is noted, with the system's own text.
  void set_diagnostics(Diagnostics& diagnostics);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The day files in `folder` dated before the ACTIVITY_DAYS_KEPT days ending with `today`
// ("YYYY-MM-DD") are deleted; other files are left alone.
void prune_activity_files(const std::filesystem::path& folder, const std::string& today);

}  // namespace tav
