/*
 * Tracks which crash reports in a crash folder the user has already been told about. The folder's
 * announced.txt holds one announced stem per line. unannounced_crash_reports lists the .txt
 * reports whose stem starts with "crash-" and is not in that list, and
 * mark_crash_reports_announced appends stems to it, so a caller shows what it got and then marks
 * it.
 */
#include "common/crash_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>

#include "common/paths.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAnnounced = "announced.txt";

// A missing or unreadable file gives an empty set, so every report counts as new; a trailing '\r'
// is dropped so that lines saved with CRLF still match.
std::set<std::string> announced(const fs::path& folder) {
  std::set<std::string> stems;
  std::ifstream in(folder / kAnnounced, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) stems.insert(line);
  }
  return stems;
}

}  // namespace

std::string crash_report_stem(int year, int month, int day, int hour, int minute, int second, long pid) {
  char text[64];
  std::snprintf(text, sizeof text, "crash-%04d%02d%02d-%02d%02d%02d-%ld", year, month, day, hour, minute, second, pid);
  return text;
}

std::vector<std::string> unannounced_crash_reports(const fs::path& folder) {
  const std::set<std::string> told = announced(folder);
  std::vector<std::string> stems;
  std::error_code ec;
  // A missing folder or a failing step ends the scan quietly, keeping what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // Only the .txt text of a crash is counted, so a crash that also has a .dmp minidump is listed
    // once.
    if (path.extension() != ".txt") continue;
    const std::string stem = path_text(path.stem());
    if (stem.rfind("crash-", 0) != 0 || told.count(stem) != 0) continue;
    stems.push_back(stem);
  }
  // The stem begins with the time, so its order is the crashes' order.
  std::sort(stems.begin(), stems.end());
  return stems;
}

void mark_crash_reports_announced(const fs::path& folder, const std::vector<std::string>& stems) {
  if (stems.empty()) return;
  std::string lines;
  for (const std::string& stem : stems) lines += stem + "\n";
  // All lines go out in one appending write; nothing already in the file is rewritten.
  std::ofstream out(folder / kAnnounced, std::ios::binary | std::ios::app);
  out << lines;
  out.flush();
  if (!out) {
    throw fs::filesystem_error("cannot write", folder / kAnnounced, std::make_error_code(std::errc::io_error));
  }
}

}  // namespace tav
