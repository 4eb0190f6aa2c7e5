// The activity history: what it keeps, how the list shows it, and its daily files (written by
// their own thread, pruned after 14 days, never holding a secret).
#include <gtest/gtest.h>

#include <mutex>

#include "common/paths.h"
#include "desk/core/activity_file.h"
#include "desk/core/activity_log.h"
#include "desk/scheduler/scheduler.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Sets only the time, the text and the failure flag; group, account and status stay empty, so a
// non-failure entry built here prints as just its time and text.
ActivityEntry message(const std::string& time, const std::string& text, bool failure = false) {
  ActivityEntry e;
  e.time = time;
  e.text = text;
  e.failure = failure;
  return e;
}

// The front of entries() is index 5, so the first five of the 1005 were dropped and ACTIVITY_KEPT
// is 1000. entries() is oldest first, and activity_rows reverses that order.
TEST(ActivityLog, KeepsTheNewestThousandAndListsThemNewestFirst) {
  ActivityLog log;
  std::vector<std::string> handed;
  // The sink gets each added entry, all 1005, before the kept list is trimmed.
  log.set_sink([&](const ActivityEntry& e) { handed.push_back(e.text); });
  // Indices 0, 10, …, 1000 are failures, 101 in all; index 0 is among the five dropped, which
  // leaves the 100 failures counted below.
  for (int i = 0; i < 1005; ++i) log.add(message("2026-01-01 10:00:00", "第" + std::to_string(i) + "条", i % 10 == 0));
  ASSERT_EQ(log.entries().size(), ACTIVITY_KEPT);
  EXPECT_EQ(log.entries().front().text, "第5条");
  EXPECT_EQ(handed.size(), 1005u) << "every entry goes to the file, not only the kept ones";

  // With false, every kept entry is listed newest first: index 1004 at the front and index 5 at
  // the back.
  const auto rows = activity_rows(log, false);
  ASSERT_EQ(rows.size(), ACTIVITY_KEPT);
  EXPECT_EQ(rows.front().text, "第1004条");
  EXPECT_EQ(rows.back().text, "第5条");
  // With true, only failures are listed, still newest first, so index 1000 leads.
  const auto failures = activity_rows(log, true);
  ASSERT_EQ(failures.size(), 100u);
  EXPECT_EQ(failures.front().text, "第1000条");
  for (const auto& row : failures) EXPECT_TRUE(row.failure);

  log.clear();
  EXPECT_TRUE(activity_rows(log, false).empty());
}

// Rows are newest first, so rows[0] is the free-text message and rows[1] the structured change. A
// multi-line text is folded to one line, with " | " between its lines and the trailing line end
// dropped, while full keeps it untouched. A change with a status shows the status, then '：', then
// its text.
TEST(ActivityLog, RowsAndLinesAreOneLineWithTheStateFirst) {
  ActivityLog log;
  ActivityEntry change;
  change.time = "2026-01-01 10:00:05";
  change.failure = true;
  change.group = "G2";
  change.account = "乙";
  change.status = "失败";
  change.text = "上传失败";
  log.add(change);
  log.add(message("2026-01-01 10:00:06", "【失败】G2 · 乙\n失败原因：上传失败\n", true));
  const auto rows = activity_rows(log, false);
  EXPECT_EQ(rows[0].text, "【失败】G2 · 乙 | 失败原因：上传失败");
  EXPECT_EQ(rows[0].full, "【失败】G2 · 乙\n失败原因：上传失败\n");
  EXPECT_EQ(rows[1].text, "失败：上传失败");
  EXPECT_EQ(rows[1].group, "G2");
  // activity_line puts the time first, then '[失败]' for a failure, then group · account when they
  // are set, then the row text; the free-text failure gets the tag without any group.
  EXPECT_EQ(activity_line(change), "2026-01-01 10:00:05 [失败] G2 · 乙 失败：上传失败");
  EXPECT_EQ(activity_line(log.entries()[1]), "2026-01-01 10:00:06 [失败] 【失败】G2 · 乙 | 失败原因：上传失败");
  EXPECT_EQ(activity_line(message("2026-01-01 10:00:07", "已停止")), "2026-01-01 10:00:07 已停止");
}

// "tok" is a prefix of "tokenSECRET", so masking the short secret first would leave part of the
// long one exposed. The empty entry in the list masks nothing, and the group field is masked the
// same way as the text.
TEST(ActivityLog, SecretsNeverReachTheHistory) {
  ActivityLog log;
  log.set_secrets({"tok", "tokenSECRET", ""});
  ActivityEntry e = message("2026-01-01 10:00:00", "key=tokenSECRET&again=tokenSECRET tok");
  e.group = "tok组";
  log.add(e);
  EXPECT_EQ(log.entries()[0].text, "key=***&again=*** ***") << "the longer secret is blanked whole";
  EXPECT_EQ(log.entries()[0].group, "***组");
}

// Steps back across month ends and leap years: 2024-03-01 minus one day is 2024-02-29, and
// 2026-01-05 minus 13 days is 2025-12-23. An impossible month, a two-digit year or a non-digit day
// gives an empty string.
TEST(ActivityFile, DayDatesAcrossMonthsAndYears) {
  const struct {
    const char* date;
    int days;
    const char* expected;
  } cases[] = {
      {"2026-03-01", 1, "2026-02-28"}, {"2024-03-01", 1, "2024-02-29"}, {"2026-01-05", 13, "2025-12-23"},
      {"2026-13-01", 1, ""},           {"26-01-01", 1, ""},             {"2026-01-0x", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(date_days_before(c.date, c.days), c.expected) << c.date;
}

TEST(ActivityFile, AppendsDailyLinesAndKeepsFourteenDays) {
  testing::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  for (const char* old : {"2025-12-20.log", "2025-12-23.log", "2025-12-24.log", "notes.log", "2025-1-01.log"}) {
    write_file(logs / old, "old\n");
  }
  {
    ActivityFileWriter writer;
    writer.append(logs, "2026-01-05", "2026-01-05 09:00:00 第一行");
    writer.append(logs, "2026-01-05", "2026-01-05 09:00:01 第二行 · 中文");
    writer.append(logs, "2026-01-06", "2026-01-06 00:00:00 次日");
    // flush returns only once the queued lines are on disk, so the read right after it sees both
    // lines for 2026-01-05.
    writer.flush();
    EXPECT_EQ(read_file(logs / "2026-01-05.log"), "2026-01-05 09:00:00 第一行\n2026-01-05 09:00:01 第二行 · 中文\n");
    writer.append(logs, "2026-01-05", "2026-01-05 09:00:02 第三行");
  }  // the writer's end writes what is queued
  EXPECT_EQ(read_file(logs / "2026-01-05.log"),
            "2026-01-05 09:00:00 第一行\n2026-01-05 09:00:01 第二行 · 中文\n2026-01-05 09:00:02 第三行\n");
  EXPECT_EQ(read_file(logs / "2026-01-06.log"), "2026-01-06 00:00:00 次日\n");
  // The 14 days up to 2026-01-06 begin on 2025-12-24.
  EXPECT_FALSE(fs::exists(logs / "2025-12-20.log"));
  EXPECT_FALSE(fs::exists(logs / "2025-12-23.log"));
  EXPECT_TRUE(fs::exists(logs / "2025-12-24.log"));
  EXPECT_TRUE(fs::exists(logs / "notes.log")) << "other files are not ours";
  // A one-digit month is not the dated name form, so this file survives despite its old-looking
  // date.
  EXPECT_TRUE(fs::exists(logs / "2025-1-01.log"));
}

// The logs path is a plain file here, so no day file can be made in it. Both appends to it fail,
// yet the callback runs only once, and the later line for the good folder is still written. The
// callback takes the mutex because it can run off the test's thread.
TEST(ActivityFile, AFolderThatCannotBeWrittenIsReportedOnceAndNothingStops) {
  testing::TempDir dir;
  write_file(dir.path() / "logs", "a file where the folder should be");
  std::vector<std::string> errors;
  std::mutex mutex;
  ActivityFileWriter writer([&](const std::string& e) {
    const std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(e);
  });
  writer.append(dir.path() / "logs", "2026-01-05", "一");
  writer.flush();
  writer.append(dir.path() / "logs", "2026-01-05", "二");
  writer.append(dir.path() / "good", "2026-01-05", "三");
  writer.flush();
  EXPECT_EQ(read_file(dir.path() / "good" / "2026-01-05.log"), "三\n");
  const std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(errors.size(), 1u);
  // rfind at position 0 checks that the message starts with this prefix.
  EXPECT_EQ(errors[0].rfind("运行记录无法写入：", 0), 0u);
}

// The history of a running program: its messages and job changes land in the day file of the
// active data root, without the control token or the automation key.
TEST(ActivityHistory, AppWritesTheDayFileOfTheActiveRootWithoutSecrets) {
  testing::AppFixture f;
  App& app = f.start();
  // The clock is set before the write, so both the day file name and the line's time come from
  // 2026-01-05 09:30:00.
  f.clock.set_local("2026-01-05 09:30:00");
  const WorkbenchState& state = app.state();
  ASSERT_FALSE(state.control_token.empty());
  ASSERT_FALSE(state.automation_key.empty());
  // The line carries the app's own automation key and control token. Both must come out masked, in
  // the day file and in the kept entry alike.
  testing::AppSeam::scheduler(app).scheduler_log_write(
      "启动失败：http://127.0.0.1/setup?key=" + state.automation_key + "&token=" + state.control_token, true);
  app.activity_file().flush();
  const fs::path day = f.data_root() / "logs" / "2026-01-05.log";
  const std::string text = read_file(day);
  EXPECT_EQ(text, "2026-01-05 09:30:00 [失败] 启动失败：http://127.0.0.1/setup?key=***&token=***\n");
  EXPECT_EQ(text.find(state.automation_key), std::string::npos);
  EXPECT_EQ(text.find(state.control_token), std::string::npos);
  EXPECT_EQ(app.activity().entries().back().text.find(state.control_token), std::string::npos);

  // Another data root: the next lines go there.
  const fs::path other = f.home / "另一个";
  fs::create_directories(other);
  // After the switch, the next line goes to the new root's logs folder, and the old day file stays
  // as it was.
  app.choose_data_root(other);
  testing::AppSeam::scheduler(app).scheduler_log_write("换了目录");
  app.activity_file().flush();
  EXPECT_EQ(read_file(other / "logs" / "2026-01-05.log"), "2026-01-05 09:30:00 换了目录\n");
  EXPECT_EQ(read_file(day), text);
}

}  // namespace
}  // namespace tav
