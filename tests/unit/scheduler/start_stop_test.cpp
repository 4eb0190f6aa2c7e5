// start_scheduler and stop_scheduler: plan, launches, log, counters and refusals.
#include <gtest/gtest.h>

#include "tests/unit/scheduler/scheduler_fixture.h"

namespace tav {
namespace {

using testing::SchedulerFixture;

// The closing sentence that ends every successful start log in these tests.
const char* const kClosing = "任务已分配并打开豆包页面；生成结果会按账号汇总到“视频汇总与保存”。";

// Before the page exists, starting only shows the workbench: nothing is launched and no message is
// raised.
TEST(StartScheduler, BeforeThePageExistsItOnlyOpensTheWorkbench) {
  SchedulerFixture s;
  s.add("A", 3);
  EXPECT_EQ(s.scheduler.start_scheduler(), StartOutcome::OpenedWorkbench);
  EXPECT_EQ(s.f.shell.workbench_shows, 1);
  EXPECT_TRUE(s.f.spawner.started.empty());
  EXPECT_TRUE(s.f.listener.messages.empty());
}

// A has 3 − 2 = 1 left today and B has 5. The plan is therefore A t1, B t2, B t3, and each
// account's browser starts once.
TEST(StartScheduler, PlanLaunchLogAndCounters) {
  SchedulerFixture s;
  const std::string a = s.add("A", 3, true, 2);  // 1 left today
  const std::string b = s.add("B", 5);
  s.settings()["concurrency"] = 5;
  s.scheduler.build_page();
  s.scheduler.edit_tasks("t1\nt2\n t3 \n");

  ASSERT_EQ(s.scheduler.start_scheduler(), StartOutcome::Started);
  EXPECT_EQ(s.started_ids(), (std::vector<std::string>{a, b})) << "each account once, in first-pair order";
  // With an empty target, both windows open the domestic site.
  EXPECT_EQ(s.started_urls(), (std::vector<std::string>{s.domestic(), s.domestic()})) << "empty target: domestic site";
  // The running count is the smaller of the concurrency and the pair count: min(5, 3) = 3.
  EXPECT_EQ(s.running_tasks(), 3) << "concurrency 5 with 3 pairs";
  EXPECT_EQ(s.scheduler.page_view().running_tasks, "3");
  // The log has a header with the pair and window counts, then the concurrency, then the plan
  // lines, then the closing sentence.
  EXPECT_EQ(
      s.scheduler.page_view().log_text,
      std::string("已建立 3 个任务，启动 2 个账号窗口。\n并发数：5\n1. A ← t1\n2. B ← t2\n3. B ← t3\n") + kClosing);
  EXPECT_EQ(s.app.state().status_text, "任务栏已分配 3 个任务");
  // The settings are saved, with the task text right-trimmed, before anything is launched.
  EXPECT_EQ(s.stored()["tasks"], "t1\nt2\n t3") << "the settings are saved first";
}

// A has 2 and B has 1 for five tasks, giving A t1, B t2, A t3 with two left over. The first launch
// (A) fails while B's succeeds.
TEST(StartScheduler, LeftoversAndLaunchFailures) {
  SchedulerFixture s;
  s.add("A", 2);
  s.add("B", 1);
  s.scheduler.build_page();
  s.scheduler.edit_target("https://example.test/x");
  s.scheduler.edit_tasks("t1\nt2\nt3\nt4\nt5");
  s.f.spawner.fail_on_call = 0;  // A's browser cannot start; B still starts

  ASSERT_EQ(s.scheduler.start_scheduler(), StartOutcome::Started);
  // Both launch attempts are recorded, but the header counts only the one window that started.
  EXPECT_EQ(s.f.spawner.started.size(), 2u);
  EXPECT_EQ(s.started_urls().back(), "https://example.test/x");
  const std::string log = s.scheduler.page_view().log_text;
  // The failure line is the account name followed by the error text for a missing file at the
  // browser path.
  const std::string failure =
      "启动失败：A：" +
      std::string(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), s.browser).what());
  EXPECT_EQ(log,
            "已建立 3 个任务，启动 1 个账号窗口。\n并发数：1\n1. A ← t1\n2. B ← t2\n3. A ← t3\n"
            "另有 2 个任务因今日额度不足未分配。\n" +
                failure + "\n" + kClosing);
  // The concurrency defaults to 1, so one task runs.
  EXPECT_EQ(s.running_tasks(), 1);
}

// All forty tasks fit A's limit, so there is no leftover line; the log lists only thirty pairs,
// and one window opens.
TEST(StartScheduler, LogListsOnlyTheFirstThirtyPairs) {
  SchedulerFixture s;
  s.add("A", 40);
  s.scheduler.build_page();
  std::string tasks;
  for (int i = 1; i <= 40; ++i) tasks += "t" + std::to_string(i) + "\n";
  s.scheduler.edit_tasks(tasks);
  ASSERT_EQ(s.scheduler.start_scheduler(), StartOutcome::Started);
  const std::string log = s.scheduler.page_view().log_text;
  EXPECT_NE(log.find("\n30. A ← t30\n"), std::string::npos);
  EXPECT_EQ(log.find("31. "), std::string::npos);
  EXPECT_EQ(log.find("另有"), std::string::npos);
  EXPECT_EQ(s.f.spawner.started.size(), 1u);
}

// The full and the disabled account are skipped. C takes t1 and t2, and t3 is left over.
TEST(StartScheduler, ExhaustedAndDisabledAccountsTakeNoTask) {
  SchedulerFixture s;
  s.add("满额", 2, true, 2);
  s.add("停用", 5, false);
  const std::string c = s.add("C", 2);
  s.scheduler.build_page();
  s.scheduler.edit_tasks("t1\nt2\nt3");
  ASSERT_EQ(s.scheduler.start_scheduler(), StartOutcome::Started);
  EXPECT_EQ(s.started_ids(), std::vector<std::string>{c});
  EXPECT_NE(s.scheduler.page_view().log_text.find("1. C ← t1\n2. C ← t2\n另有 1 个"), std::string::npos);
}

// Each refusal shows one message and launches nothing. The earlier log text stays and the running
// count stays 0.
TEST(StartScheduler, RefusalsLaunchNothingAndKeepTheLog) {
  struct Case {
    const char* name;
    const char* tasks;
    const char* target;
    bool enabled;
    const char* title;
    const char* text;
    MessageKind kind;
    StartOutcome outcome;
  };
  // In the third case the only account is disabled, so there is no candidate.
  const Case cases[] = {
      {"no tasks", " \n\n", "", true, "请输入任务", "请先输入至少一个任务，每行一个。", MessageKind::info,
       StartOutcome::NoTasks},
      {"bad target", "t1", "www.example.test", true, "目标页面不正确",
       "目标页面需要填写 http:// 或 https:// 开头的网址，也可以留空。", MessageKind::warning, StartOutcome::BadTarget},
      {"no candidates", "t1", "", false, "没有可调度账号", "请启用账号并设置大于今日成功数的每日上限。",
       MessageKind::info, StartOutcome::NoCandidates},
  };
  for (const auto& c : cases) {
    SchedulerFixture s;
    s.add("A", 3, c.enabled);
    s.scheduler.build_page();
    s.scheduler.edit_tasks(c.tasks);
    s.scheduler.edit_target(c.target);
    s.scheduler.scheduler_log_write("之前");
    EXPECT_EQ(s.scheduler.start_scheduler(), c.outcome) << c.name;
    ASSERT_EQ(s.f.listener.messages.size(), 1u) << c.name;
    EXPECT_EQ(s.f.listener.messages[0].title, c.title);
    EXPECT_EQ(s.f.listener.messages[0].text, c.text);
    EXPECT_EQ(s.f.listener.messages[0].kind, c.kind) << c.name;
    EXPECT_TRUE(s.f.spawner.started.empty()) << c.name;
    EXPECT_EQ(s.scheduler.page_view().log_text, "之前") << c.name;
    EXPECT_EQ(s.running_tasks(), 0) << c.name;
  }
}

// A limit of 3 and two tasks give two pairs, but the concurrency of 1 means one task runs.
TEST(StopScheduler, ClearsTheRunningCountOnly) {
  SchedulerFixture s;
  s.add("A", 3);
  s.scheduler.build_page();
  s.scheduler.edit_tasks("t1\nt2");
  s.scheduler.start_scheduler();
  ASSERT_EQ(s.running_tasks(), 1);
  const auto starts = s.f.spawner.started.size();

  // Stopping only zeroes the count and writes the log and status; it launches nothing and closes
  // no browser.
  s.scheduler.stop_scheduler();
  EXPECT_EQ(s.running_tasks(), 0);
  EXPECT_EQ(s.scheduler.page_view().running_tasks, "0");
  EXPECT_EQ(s.scheduler.page_view().log_text, "已停止本轮任务队列。已打开的账号浏览器不会被强制关闭。");
  EXPECT_EQ(s.app.state().status_text, "任务队列已停止");
  EXPECT_EQ(s.f.spawner.started.size(), starts);
}

}  // namespace
}  // namespace tav
