#pragma once
// Video reports between their 200 and videos.json. The extension is told that a report arrived
// before the UI thread records it, so each accepted report is first appended to a journal file
// in the data root and flushed to the disk on its request thread. A start replays what an
// earlier run left there (recording is idempotent: records merge by account and address), and
// the journal forgets its entries once videos.json holds them. A line is the report as an object
// with the body's member names, read back through the body's parser.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "desk/videos/video_report.h"

namespace tav {

inline constexpr const char* VIDEO_JOURNAL_FILE = "videos.journal";
// Reports that could not be recorded, kept beside the journal with the reason (one JSON per line).
inline constexpr const char* REJECTED_VIDEOS_FILE = "rejected_videos.jsonl";

class VideoJournal {
 public:
  struct Leftovers {
    std::vector<VideoReport> reports;  // in the order they were accepted
    std::uint64_t mark = 0;     // for clear_through once they are recorded
  };

  // UI thread. Makes `file` the journal and returns the reports it holds. A line that does not
  // parse (cut short by a crash) is dropped, and the file keeps only the others. Entries of the
  // previous file that were not yet cleared stay in that file.
  Leftovers open(const std::filesystem::path& file, Diagnostics& diagnostics = no_diagnostics());

  // Request threads. Appends the report as one line, flushed to the disk, then runs `publish`
  // (the hand-over to the UI thread) under the same lock, so the queue holds the reports in the
  // journal's order. Throws when the line could not be written; nothing is published then.
  // Before open() there is no journal and the report is only published.
  void append(const VideoReport& report, const std::function<void()>& publish);

  // UI thread. The last entry appended so far; every entry up to it has been published.
  std::uint64_t mark() const;

  // UI thread, once videos.json holds every entry up to `mark`: forgets them, removing the
  // file or rewriting it with the later entries. Throws when the file cannot be changed; the
  // entries are then kept for the next call.
  void clear_through(std::uint64_t mark);

 private:
  void rewrite_locked();

  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::deque<std::pair<std::uint64_t, std::string>> entries_;  // the file's lines, oldest first
  std::uint64_t last_ = 0;
};

// Appends {"time", "reason", "detail", "report"} as one line, flushed to the disk; throws when the
// line could not be written.
void append_rejected_video(const std::filesystem::path& file, const VideoReport& report, const std::string& reason,
                           const std::string& detail, const std::string& time);

}  // namespace tav
