// Every module that writes the scheduler log reaches the log view through the scheduler's one
// writer, and the history keeps each message and each job state change with its reason.
#include <gtest/gtest.h>

#include "common/paths.h"
#include "desk/automation/automation_protocol.h"
#include "desk/scheduler/scheduler.h"
#include "tests/unit/automation/automation_fixture.h"

namespace tav::testing {
namespace {

class LogWriters : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    add_account("甲");
    add_account("乙");
    testing::AppSeam::scheduler(app()).build_page();  // the log view exists, as once the workbench was opened
  }
  // Starts a project of `groups` groups and runs the first launcher tick.
  void run(int groups) {
    start({{"project_dir", path_text(make_project("日志", groups))}});
    f.loop.advance(100);
  }
  std::string log_text() { return testing::AppSeam::scheduler(app()).page_view().log_text; }
  bool log_is_error() { return testing::AppSeam::scheduler(app()).page_view().log_error; }
};

TEST_F(LogWriters, LauncherFailure) {
  f.spawner.fail_on_call = 1;
  run(2);
  EXPECT_EQ(log_text(), "【失败】G2 · 乙\n失败原因：" + job(1)["message"].get<std::string>());
  EXPECT_TRUE(log_is_error());
}

TEST_F(LogWriters, ExtensionReports) {
  run(2);
  status(job(0), "uploading", {{"message", "上传第 1 个资产"}});
  EXPECT_EQ(log_text(), "G1 · 甲：上传第 1 个资产");
  EXPECT_FALSE(log_is_error());
  status(job(1), "needs_login", {{"message", "请先登录豆包"}});
  EXPECT_EQ(log_text(), "【失败】G2 · 乙\n失败原因：请先登录豆包\n时间：" + job(1)["updated_at"].get<std::string>());
  EXPECT_TRUE(log_is_error());
}

TEST_F(LogWriters, WatchdogFailure) {
  run(1);
  status(job(0), "submitted");
  f.loop.advance(GENERATION_CONFIRM_TIMEOUT_SECONDS * 1000 + 1000);
  ASSERT_EQ(job(0)["status"], "error");
  EXPECT_EQ(log_text(), "【失败】G1 · 甲\n失败原因：" + job(0)["message"].get<std::string>() + "\n时间：" +
                            job(0)["updated_at"].get<std::string>());
  EXPECT_TRUE(log_is_error());
}

TEST_F(LogWriters, ExtensionLinkWarning) {
  run(1);
  f.loop.advance(20000);  // the extension never called
  EXPECT_EQ(log_text().rfind("扩展未连接：账号“甲”", 0), 0u) << log_text();
  EXPECT_TRUE(log_is_error());
}

TEST_F(LogWriters, HistoryKeepsJobChangesWithTheirReasons) {
  f.spawner.fail_on_call = 1;
  run(2);
  status(job(0), "error", {{"message", "上传失败：文件过大"}});
  std::vector<std::string> changes;
  for (const auto& e : app().activity().entries()) {
    if (e.status.empty()) continue;
    changes.push_back(e.group + "|" + e.account + "|" + e.status + "|" + e.text + (e.failure ? "|失败" : ""));
  }
  const std::string launch_error = job(1)["message"];
  EXPECT_EQ(changes, (std::vector<std::string>{"G1|甲|排队中|等待执行", "G2|乙|排队中|等待执行",
                                               "G1|甲|启动浏览器|正在并行启动独立浏览器",
                                               "G2|乙|启动浏览器|正在并行启动独立浏览器",
                                               "G2|乙|失败|" + launch_error + "|失败",
                                               "G1|甲|失败|上传失败：文件过大|失败"}));
  // A second report of the same state is no change.
  const std::size_t before = app().activity().entries().size();
  status(job(0), "error", {{"message", "上传失败：文件过大"}});
  std::size_t job_entries = 0;
  for (std::size_t i = before; i < app().activity().entries().size(); ++i) {
    job_entries += app().activity().entries()[i].status.empty() ? 0 : 1;
  }
  EXPECT_EQ(job_entries, 0u);
}

}  // namespace
}  // namespace tav::testing
