/*
 * Keeps the in-memory activity history and renders entries as list rows and file lines. add blanks
 * secrets in the text, group and account, keeps the newest ACTIVITY_KEPT entries, bumps the
 * generation and hands the entry to the sink. activity_rows and activity_line share headline and
 * one_line for their formatting.
 */
#include "desk/core/activity_log.h"

namespace tav {

namespace {

std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // CR is dropped, so "a\r\nb" becomes "a | b". A trailing newline adds nothing, so "a\n" stays
    // "a".
    if (c == '\r') continue;
    if (c == '\n') {
      if (i + 1 < text.size()) out += " | ";
      continue;
    }
    out += c;
  }
  return out;
}

// The state and its reason for a job change, the text alone for a message.
std::string headline(const ActivityEntry& entry) {
  // Gives the status alone, the text alone, or both joined as status, "：", text.
  if (entry.status.empty()) return entry.text;
  if (entry.text.empty()) return entry.status;
  return entry.status + "：" + entry.text;
}

}  // namespace

void ActivityLog::set_secrets(std::vector<std::string> secrets) { secrets_.set(std::move(secrets)); }

std::string ActivityLog::redact(std::string text) const { return secrets_.redact(std::move(text)); }

void ActivityLog::add(ActivityEntry entry) {
  entry.text = redact(std::move(entry.text));
  entry.group = redact(std::move(entry.group));
  entry.account = redact(std::move(entry.account));
  entries_.push_back(std::move(entry));
  while (entries_.size() > ACTIVITY_KEPT) entries_.pop_front();
  ++generation_;
  if (sink_) sink_(entries_.back());
}

void ActivityLog::clear() {
  entries_.clear();
  ++generation_;
}

std::vector<ActivityRow> activity_rows(const ActivityLog& log, bool failures_only) {
  std::vector<ActivityRow> rows;
  const auto& entries = log.entries();
  rows.reserve(entries.size());
  // Reverse iteration gives the newest entry first; the full headline is kept for the tooltip.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (failures_only && !it->failure) continue;
    const std::string head = headline(*it);
    rows.push_back(ActivityRow{it->time, it->group, it->account, one_line(head), head, it->failure});
  }
  return rows;
}

std::string activity_line(const ActivityEntry& entry) {
  std::string line = entry.time;
  if (entry.failure) line += " [失败]";
  if (!entry.group.empty() || !entry.account.empty()) {
    // When only an account is set, the group part is empty, and the line reads time, a space, then
    // " · " and the account.
    line += " " + entry.group;
    if (!entry.account.empty()) line += " · " + entry.account;
  }
  line += " " + one_line(headline(entry));
  return line;
}

}  // namespace tav
