/*
 * Keeps the journal's lines in memory beside the file, each tagged with a rising sequence number,
 * so that a mark taken on the UI thread later clears exactly the entries recorded by then. open
 * rebuilds that list from the file, append writes one line and adds it to the list, and
 * clear_through drops the front of the list and rewrites the file. All three hold one mutex.
 * Rejected reports go to a separate file through a free function that keeps no state.
 */
#include "desk/videos/video_journal.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/durable_file.h"
#include "common/json_limits.h"

namespace tav {

namespace fs = std::filesystem;

VideoJournal::Leftovers VideoJournal::open(const fs::path& file, Diagnostics& diagnostics) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = file;
  entries_.clear();
  Leftovers leftovers;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool dropped = false;
  while (in && std::getline(in, line)) {
    if (line.empty()) continue;
    Json report = parse_json_or_discarded(line);
    if (report.is_discarded() || !report.is_object()) {
      dropped = true;
      continue;
    }
    // Sequence numbers go on from last_ across reopenings, so a mark taken before a reopen can
    // never match an entry of the new file.
    entries_.emplace_back(++last_, line);
    leftovers.reports.push_back(parse_video_report(report));
  }
  in.close();
  leftovers.mark = last_;
  if (dropped) {
    try {
      rewrite_locked();
    } catch (const std::exception& e) {
      // The broken line stays; the next clear removes it with the rest.
      diagnostics.caught("video journal: dropping a line cut short", e);
    }
  }
  return leftovers;
}

void VideoJournal::append(const VideoReport& report, const std::function<void()>& publish) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.empty()) {
    std::string line = compact_json(video_report_json(report));
    append_file_synced(file_, line + "\n");
    entries_.emplace_back(++last_, std::move(line));
  }
  publish();
}

std::uint64_t VideoJournal::mark() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

void VideoJournal::clear_through(std::uint64_t mark) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t done = 0;
  while (done < entries_.size() && entries_[done].first <= mark) ++done;
  if (done == 0) return;
  auto remaining = std::deque<std::pair<std::uint64_t, std::string>>(
      entries_.begin() + static_cast<std::ptrdiff_t>(done), entries_.end());
  std::swap(entries_, remaining);
  try {
    rewrite_locked();
  } catch (...) {
    // Puts the entries back so the next call clears them again.
    std::swap(entries_, remaining);
    throw;
  }
}

void VideoJournal::rewrite_locked() {
  if (file_.empty()) return;
  if (entries_.empty()) {
    std::error_code error;
    fs::remove(file_, error);
    if (error) throw fs::filesystem_error("cannot remove", file_, error);
    return;
  }
  std::string text;
  for (const auto& [sequence, line] : entries_) text += line + "\n";
  fs::path temporary = file_;
  temporary += ".tmp";
  // The whole text goes to a side file first and only then replaces the journal.
  write_file_synced(temporary, text);
  replace_file_synced(temporary, file_);
}

void append_rejected_video(const fs::path& file, const VideoReport& report, const std::string& reason,
                           const std::string& detail, const std::string& time) {
  Json line = Json::object();
  line["time"] = time;
  line["reason"] = reason;
  line["detail"] = detail;
  line["report"] = video_report_json(report);
  append_file_synced(file, compact_json(line) + "\n");
}

}  // namespace tav
