#pragma once
// The activity history: every scheduler-log message and every job state change, the newest
// ACTIVITY_KEPT in memory for the "运行记录" list, each also handed to a sink (the daily file).
// Secrets are blanked before an entry is kept or handed on. UI thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/secret_mask.h"

namespace tav {

inline constexpr std::size_t ACTIVITY_KEPT = 1000;
inline constexpr const char* ACTIVITY_SECRET_MASK = SECRET_MASK;

struct ActivityEntry {
  std::string time;  // local "%Y-%m-%d %H:%M:%S"
  bool failure = false;
  std::string text;     // the message, or the reason of a job change
  std::string group;    // job changes: the group
  std::string account;  // job changes: the account's name
  std::string status;   // job changes: the new state, as the list shows it
};

// One row of the history list.
struct ActivityRow {
  std::string time;
  std::string group;
  std::string account;
  std::string text;  // one line: the lines of the entry joined by " | ", the state first
  std::string full;  // all of it, for the tooltip
  bool failure = false;
};

class ActivityLog {
 public:
  // Texts that never reach the history or the file (the control token, the automation key).
  void set_secrets(std::vector<std::string> secrets);
  // Where every kept entry goes next (the file writer); called on this thread.
  void set_sink(std::function<void(const ActivityEntry&)> sink) { sink_ = std::move(sink); }

  void add(ActivityEntry entry);
  // The list starts empty again; the file keeps what it has.
  void clear();

  // Oldest first.
  const std::deque<ActivityEntry>& entries() const { return entries_; }
  // Grows with every entry ever added: a view redraws when it changed.
  std::uint64_t generation() const { return generation_; }

  // Every secret in `text` replaced by ACTIVITY_SECRET_MASK.
  std::string redact(std::string text) const;

 private:
  SecretMask secrets_;
  std::function<void(const ActivityEntry&)> sink_;
  std::deque<ActivityEntry> entries_;
  std::uint64_t generation_ = 0;
};

// Newest first; only failures when `failures_only`.
std::vector<ActivityRow> activity_rows(const ActivityLog& log, bool failures_only);
// The line of the daily file: time, "[失败]" for failures, group and account, then the text;
// line breaks of the entry become " | ".
std::string activity_line(const ActivityEntry& entry);

}  // namespace tav
