// The diagnostics files: one per program and day in the logs folder, lines that wait for the
// folder, secrets blanked, a size limit per day and 14 days kept.
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "common/diagnostics_log.h"
#include "common/http_client.h"
#include "common/local_time.h"
#include "common/paths.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Today's local date in the YYYY-MM-DD form used in the log file names.
std::string today() { return format_local_time(std::time(nullptr), "%Y-%m-%d"); }

// Lines logged before set_folder wait in memory and are written once the folder is known, and the
// log creates the missing folders itself. Registered secrets come out as ***. A newline inside a
// message becomes " | ", so "cannot write\n videos.json" keeps its leading space and reads "cannot
// write |  videos.json". A TransferError shows its user text and detail joined by " | ". Four
// events give exactly four lines.
TEST(DiagnosticsLog, WritesEveryLineIntoTheDaysFileOnceTheFolderIsKnown) {
  TempDir dir;
  const fs::path logs = dir.path() / "数据" / "logs";
  DiagnosticsLog log("diagnostics");
  log.info("start", "before the folder");
  log.set_folder(logs);
  log.set_secrets({"0123456789abcdef0123456789abcdef", "automation-key-42"});
  log.caught("video pump", std::runtime_error("cannot write\n videos.json"), DiagnosticLevel::error);
  log.warning("bridge", "Bearer 0123456789abcdef0123456789abcdef and key automation-key-42");
  log.caught("download", TransferError("无法连接到 example.test", "Could not resolve host: example.test"));
  // Flushes so that every line has reached the file before it is read.
  log.flush();

  const std::string text = read_file(logs / ("diagnostics-" + today() + ".log"));
  EXPECT_NE(text.find("[info] ["), std::string::npos) << text;
  EXPECT_NE(text.find("start: before the folder"), std::string::npos) << "waited in memory:\n" << text;
  EXPECT_NE(text.find("[error]"), std::string::npos) << text;
  EXPECT_NE(text.find("video pump: cannot write |  videos.json\n"), std::string::npos) << "one line per event:\n"
                                                                                       << text;
  EXPECT_NE(text.find("bridge: Bearer *** and key ***"), std::string::npos) << text;
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << text;
  EXPECT_NE(text.find("download: 无法连接到 example.test | Could not resolve host: example.test"), std::string::npos)
      << "the user's text and libcurl's own:\n"
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

// After the folder changes, new lines go only to the new folder, and the old file keeps just what
// it had.
TEST(DiagnosticsLog, FollowsTheFolderWhenTheDataRootChanges) {
  TempDir dir;
  DiagnosticsLog log("diagnostics");
  log.set_folder(dir.path() / "a");
  log.info("here", "first");
  log.set_folder(dir.path() / "b");
  log.info("here", "second");
  log.flush();
  const std::string name = "diagnostics-" + today() + ".log";
  EXPECT_NE(read_file(dir.path() / "a" / name).find("first"), std::string::npos);
  EXPECT_EQ(read_file(dir.path() / "a" / name).find("second"), std::string::npos);
  EXPECT_NE(read_file(dir.path() / "b" / name).find("second"), std::string::npos);
}

TEST(DiagnosticsLog, ADaysFileStopsAtItsLimitWithOneNote) {
  TempDir dir;
  DiagnosticsLogOptions options;
  options.day_limit = 2000;
  const fs::path file = dir.path() / ("updater-" + today() + ".log");
  write_file(file, std::string(1500, 'x') + "\n");  // an earlier run of the same day counts
  {
    DiagnosticsLog log("updater", options);
    log.set_folder(dir.path());
    for (int i = 0; i < 50; ++i) log.info("copy", "file number " + std::to_string(i));
    log.flush();
  }
  const std::string text = read_file(file);
  EXPECT_LE(text.size(), 2000u + 200u) << "the limit, and the note that says so";
  EXPECT_NE(text.find("file number 0"), std::string::npos);
  EXPECT_EQ(text.find("file number 49"), std::string::npos);
  const std::string note = "今日诊断日志已达";
  ASSERT_NE(text.find(note), std::string::npos) << text;
  EXPECT_EQ(text.find(note), text.rfind(note)) << "one note, not one per dropped line";
}

// Pruning removes this program's file from 14 days back and keeps the one from 13 days back. Files
// of other programs, bare date names and names without a date are left alone.
TEST(DiagnosticsLog, KeepsFourteenDaysOfItsOwnFilesOnly) {
  TempDir dir;
  const std::string old_day = date_days_before(today(), 14);
  const std::string last_kept = date_days_before(today(), 13);
  for (const std::string& name :
       std::vector<std::string>{"diagnostics-" + old_day + ".log", "diagnostics-" + last_kept + ".log",
                                "bridge-" + old_day + ".log", old_day + ".log", "diagnostics-notes.log"}) {
    write_file(dir.path() / name, "x\n");
  }
  {
    DiagnosticsLog log("diagnostics");
    log.set_folder(dir.path());
    log.info("start", "a new day's first line");
    log.flush();
  }
  EXPECT_FALSE(fs::exists(dir.path() / ("diagnostics-" + old_day + ".log")));
  EXPECT_TRUE(fs::exists(dir.path() / ("diagnostics-" + last_kept + ".log")));
  EXPECT_TRUE(fs::exists(dir.path() / ("bridge-" + old_day + ".log"))) << "another program's files are its own";
  EXPECT_TRUE(fs::exists(dir.path() / (old_day + ".log"))) << "the history has its own pruning";
  EXPECT_TRUE(fs::exists(dir.path() / "diagnostics-notes.log"));
}

// existing_logs_folder reads data_root from launcher_settings.json in the settings home. It
// returns nothing while that root does not exist, and otherwise the canonical root with logs
// appended.
TEST(DiagnosticsLog, TheHelpersWriteBesideTheDeskOnlyWhereItsDataRootExists) {
  TempDir dir;
  const fs::path home = dir.path() / "settings";
  const fs::path root = dir.path() / "别处的数据";
  write_file(home / "launcher_settings.json", R"({"data_root": ")" + path_text(root) + R"("})");
  EXPECT_FALSE(existing_logs_folder(home)) << "no desk ever ran there";
  fs::create_directories(root);
  const auto folder = existing_logs_folder(home);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, fs::canonical(root) / "logs");
}

}  // namespace
}  // namespace tav
