#pragma once
// Crash reports. A fatal signal (Linux) or an unhandled exception (Windows, with a minidump beside
// it) writes a short text into the crash folder: program, version, process and thread, time, the
// cause and, on Linux, the backtrace. The process then ends as it would have. The next start of
// the desk finds the reports it has not told the user about yet.
#include <filesystem>
#include <string>
#include <vector>

namespace tav {

inline constexpr const char* CRASHES_FOLDER_NAME = "crashes";

// Once per process, as early as possible. `program` and `version` go into every report.
void install_crash_handler(const std::string& program, const std::string& version);
// Where reports go from now on; created when a report is written. Any thread.
void set_crash_folder(const std::filesystem::path& folder);

// The deliberate crash of the tests: "segv" (a fault), "abort", "exception" (an uncaught one).
[[noreturn]] void crash_for_test(const std::string& kind);

// "crash-YYYYMMDD-HHMMSS-{pid}": the name shared by one crash's text (.txt) and minidump (.dmp).
std::string crash_report_stem(int year, int month, int day, int hour, int minute, int second, long pid);

// The stems of the reports in `folder` that were not announced yet, oldest first.
std::vector<std::string> unannounced_crash_reports(const std::filesystem::path& folder);
// Remembers them as announced (in "announced.txt" of the folder); throws when it cannot.
void mark_crash_reports_announced(const std::filesystem::path& folder, const std::vector<std::string>& stems);

}  // namespace tav
