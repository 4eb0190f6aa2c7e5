// Crash reports: a program that crashes with the handler installed leaves its report (a minidump
// beside it on Windows), and the next start finds each report once.
#include <gtest/gtest.h>

#include "common/crash_report.h"
#include "common/paths.h"
#include "common/process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#ifndef TAVRINE_BIN_DIR
#error "TAVRINE_BIN_DIR must name the built programs"
#endif

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The crash probe is built beside the tests, and program_file_name adds the platform's file
// ending.
fs::path probe() { return fs::path(TAVRINE_BIN_DIR) / program_file_name("tavrine_crash_probe"); }

// Each row crashes the probe in a different way, passing it the report folder, and then looks for
// that crash's cause in the report text.
TEST(CrashReport, ADeliberateCrashLeavesItsReport) {
  struct Row {
    const char* kind;
    const char* cause;  // in the report's text
  };
  const Row rows[] = {
#ifdef _WIN32
      {"segv", "异常 0xC0000005"},
      {"abort", "abort()"},
#else
      {"segv", "(SIGSEGV)"},
      {"abort", "(SIGABRT)"},
#endif
      {"exception", "未处理的异常：deliberate crash for a test"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    // The handler creates the folders: a data root whose logs were never written has none.
    const fs::path folder = dir.path() / "数据" / "logs" / "crashes";
    testing::ChildOptions options;
    options.argv = {path_text(probe()), path_text(folder), row.kind};
    // The 60-second limit keeps a probe that fails to die from hanging the test.
    const testing::ChildResult result = testing::run_child(options, "", std::chrono::seconds(60));
    EXPECT_NE(result.exit_code, 0) << row.kind;

    // Exactly one report stem must appear. The child's error output is shown when none or several
    // do.
    const auto reports = unannounced_crash_reports(folder);
    ASSERT_EQ(reports.size(), 1u) << row.kind << ": " << result.err;
    const std::string text = read_file(folder / (reports[0] + ".txt"));
    EXPECT_NE(text.find("程序：tavrine_crash_probe V" TAVRINE_VERSION), std::string::npos) << text;
    EXPECT_NE(text.find("时间："), std::string::npos) << text;
    EXPECT_NE(text.find("线程："), std::string::npos) << text;
    EXPECT_NE(text.find(row.cause), std::string::npos) << row.kind << ":\n" << text;
#ifdef _WIN32
    // On Windows the minidump must start with the MDMP signature, and the text report must name
    // its file.
    const std::string dump = read_file(folder / (reports[0] + ".dmp"));
    EXPECT_EQ(dump.substr(0, 4), "MDMP") << "a minidump beside the text";
    EXPECT_NE(text.find("小型转储：" + reports[0] + ".dmp"), std::string::npos) << text;
#else
    // Elsewhere, the text carries a call stack whose frames name the probe program.
    EXPECT_NE(text.find("调用栈："), std::string::npos) << text;
    EXPECT_NE(text.find("tavrine_crash_probe("), std::string::npos) << "frames of the program:\n" << text;
#endif
  }
}

TEST(CrashReport, EachReportIsAnnouncedOnce) {
  TempDir dir;
  const fs::path folder = dir.path();
  // A folder that does not exist yields no reports rather than an error.
  EXPECT_TRUE(unannounced_crash_reports(folder / "missing").empty());
  // The stem is "crash-", the date zero-padded as YYYYMMDD, "-", the time as HHMMSS, "-", and then
  // the last argument.
  const std::string first = crash_report_stem(2026, 3, 1, 9, 5, 7, 4242);
  EXPECT_EQ(first, "crash-20260301-090507-4242");
  const std::string second = crash_report_stem(2026, 3, 2, 10, 0, 0, 17);
  // The files are written newest first, so the result must be sorted by stem rather than by
  // creation. The .dmp beside the first report must not count as a second crash, and notes.txt,
  // which lacks the stem form, is ignored.
  write_file(folder / (second + ".txt"), "b");
  write_file(folder / (first + ".txt"), "a");
  write_file(folder / (first + ".dmp"), "MDMP");
  write_file(folder / "notes.txt", "not a report");

  const auto found = unannounced_crash_reports(folder);
  EXPECT_EQ(found, (std::vector<std::string>{first, second})) << "oldest first, one per crash";
  // Once reports are marked announced, they stop being listed, while a report written afterwards
  // is still found on its own.
  mark_crash_reports_announced(folder, found);
  EXPECT_TRUE(unannounced_crash_reports(folder).empty());

  const std::string third = crash_report_stem(2026, 3, 3, 8, 0, 0, 99);
  write_file(folder / (third + ".txt"), "c");
  EXPECT_EQ(unannounced_crash_reports(folder), std::vector<std::string>{third});
}

}  // namespace
}  // namespace tav
