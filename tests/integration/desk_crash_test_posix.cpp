// A real desk crashed on purpose (a test-only switch) leaves its report in the data root's
// logs/crashes, and the next start tells the user once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/crash_report.h"
#include "common/local_time.h"
#include "common/paths.h"
#include "tests/support/desk_process.h"
#include "tests/support/fake_desk.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts non-overlapping matches by resuming the search after each one: "abab" holds "ab" twice,
// found at 0 and then at 2.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The history file is written by its own thread: wait (bounded) until it holds `part`.
std::string history_with(const fs::path& file, const std::string& part) {
  // After 20 s it returns the last text read, with or without part, so the caller's count fails
  // instead of the test hanging.
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    text = read_file(file);
    if (text.find(part) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  return text;
}

TEST(DeskCrash, ADeliberateCrashIsReportedAndToldOnceAtTheNextStart) {
  if (!DeskProcess::built()) GTEST_SKIP() << "TavrineDesk is not built (no Qt)";
  TempDir home;
  DeskProcess desk;
  desk.local_app_data = home.path();
  desk.port = unused_port();

  ChildOptions crashing = desk.options();
  // This is the test-only switch; the child is expected to die of signal 11, reported as 128 + 11.
  crashing.env["TAVRINE_TEST_CRASH"] = std::string("segv");
  ChildProcess child(crashing);
  const ChildResult crashed = child.finish(60s);
  EXPECT_EQ(crashed.exit_code, 128 + 11) << crashed.err;

  const fs::path crashes = desk.default_data_root() / "logs" / "crashes";
  // Exactly one report must be not yet announced; its name plus ".txt" is the report file.
  const auto reports = unannounced_crash_reports(crashes);
  ASSERT_EQ(reports.size(), 1u) << crashed.err;
  const std::string report = read_file(crashes / (reports[0] + ".txt"));
  EXPECT_NE(report.find("程序：TavrineDesk V" TAVRINE_VERSION), std::string::npos) << report;
  EXPECT_NE(report.find("原因：信号 11 (SIGSEGV)"), std::string::npos) << report;
  EXPECT_NE(report.find("调用栈："), std::string::npos) << report;
  // The diagnostics log is named by today's local date, in the same format as the history file
  // below.
  const std::string today = format_local_time(std::time(nullptr), "%Y-%m-%d");
  const std::string diagnostics = read_file(desk.default_data_root() / "logs" / ("diagnostics-" + today + ".log"));
  EXPECT_NE(diagnostics.find("start: TavrineDesk V" TAVRINE_VERSION), std::string::npos) << diagnostics;

  // The notice names the crash folder by its canonical path.
  const std::string notice = "上次异常退出，诊断信息已保存到 " + path_text(fs::canonical(crashes));
  const fs::path history = desk.default_data_root() / "logs" / (today + ".log");
  // Two starts in a row: the history must hold the notice once after each, so the second start
  // adds none.
  for (int run = 0; run < 2; ++run) {
    auto running = desk.start();
    ASSERT_EQ(http_get(desk.url("/api/status"), desk.bearer()).status, 200);  // start-up has ended
    EXPECT_EQ(occurrences(history_with(history, notice), notice), 1u) << "told at the first start only";
  }
  // Telling the user marks the report as announced, so none are left.
  EXPECT_TRUE(unannounced_crash_reports(crashes).empty());
}

}  // namespace
}  // namespace tav::testing
