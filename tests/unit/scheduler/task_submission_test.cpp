// submit_tasks and stop_tasks through the action table.
#include <gtest/gtest.h>

#include "tests/unit/scheduler/scheduler_fixture.h"

namespace tav {
namespace {

using testing::SchedulerFixture;

// Sends the payload through the action table as submit_tasks and returns the whole envelope.
Json submit(SchedulerFixture& s, const Json& payload) { return s.app.actions().envelope("submit_tasks", payload); }

// The envelope every bad submission is expected to produce.
Json failure(const std::string& message) { return Json{{"ok", false}, {"status", 400}, {"error", message}}; }

// A has 2 and B has 1, so five tasks give A t1, B t2, A t3 and leave two unassigned. A concurrency
// of 10 is cut to the 3 pairs.
TEST(SubmitTasks, ResultInMemberOrder) {
  SchedulerFixture s;
  s.add("A", 2);
  s.add("B", 1);
  const Json reply = submit(s, Json{{"tasks", Json::array({"t1", "t2", "t3", "t4", "t5"})}, {"concurrency", 10}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json expected = {
      {"submitted", 5},
      {"assigned", 3},
      {"unassigned", 2},
      {"concurrency", 3},
      {"launched_accounts", Json::array({"A", "B"})},
      {"launch_errors", Json::array()},
      {"assignments", Json::array({Json{{"account", "A"}, {"task", "t1"}}, Json{{"account", "B"}, {"task", "t2"}},
                                   Json{{"account", "A"}, {"task", "t3"}}})},
      {"note", "任务已分配并打开豆包页面；网页内自动输入与点击生成尚未启用。"},
  };
  EXPECT_EQ(reply["result"], expected);  // ordered_json: equality includes member order
  EXPECT_EQ(s.running_tasks(), 3);
  // The status text for a submission differs from the page's, and counts the assigned tasks.
  EXPECT_EQ(s.app.state().status_text, "Codex 已分配 3 个任务");

  const Json stored = s.stored();
  EXPECT_EQ(stored["tasks"], "t1\nt2\nt3\nt4\nt5");
  EXPECT_EQ(stored["target_page"], s.domestic()) << "nothing given or stored: the domestic site, then stored";
  EXPECT_EQ(stored["concurrency"], 3);
  // The run time comes from the fixture clock.
  EXPECT_EQ(stored["last_control_run"], "2026-01-02 10:00:00");
  EXPECT_EQ(s.started_urls(), (std::vector<std::string>{s.domestic(), s.domestic()}));
}

// Every bad input is refused before any launch, and the stored file is left exactly as it was.
TEST(SubmitTasks, BadInputFailsBeforeAnythingHappens) {
  struct Case {
    const char* name;
    Json payload;
    const char* error;
  };
  const Case cases[] = {
      {"empty array", Json{{"tasks", Json::array()}}, "至少需要一个任务"},
      {"number", Json{{"tasks", 5}}, "至少需要一个任务"},
      {"blank lines only", Json{{"tasks", " \n\t\n"}}, "至少需要一个任务"},
      {"no payload", nullptr, "至少需要一个任务"},
      {"not an object", Json::array({"t1"}), "至少需要一个任务"},
      {"target without scheme", Json{{"tasks", "t1"}, {"target_page", "example.test"}},
       "目标页面必须以 http:// 或 https:// 开头"},
      {"blank target", Json{{"tasks", "t1"}, {"target_page", " \t "}}, "目标页面必须以 http:// 或 https:// 开头"},
      {"unknown account", Json{{"tasks", "t1"}, {"accounts", Json::array({"A", "Z"})}}, "没有找到账号：Z"},
      {"blank account", Json{{"tasks", "t1"}, {"accounts", Json::array({" "})}}, "缺少账号名称或账号 ID"},
      {"only a disabled account", Json{{"tasks", "t1"}, {"accounts", Json::array({"Off"})}},
       "没有可调度账号，请先启用账号并设置每日上限"},
      {"only an exhausted account", Json{{"tasks", "t1"}, {"accounts", Json::array({"Full"})}},
       "没有可调度账号，请先启用账号并设置每日上限"},
  };
  for (const auto& c : cases) {
    SchedulerFixture s;
    s.add("A", 3);
    // Off is disabled and Full has used its one task today, so neither alone can take a task.
    s.add("Off", 3, false);
    s.add("Full", 1, true, 1);
    const Json before = s.stored();
    EXPECT_EQ(submit(s, c.payload), failure(c.error)) << c.name;
    EXPECT_TRUE(s.f.spawner.started.empty()) << c.name;
    EXPECT_EQ(s.stored(), before) << c.name;
  }
}

TEST(SubmitTasks, TextTasksAndSelectionKeepRegistryOrder) {
  SchedulerFixture s;
  const std::string a = s.add("A", 1);
  const std::string b = s.add("B", 5);
  s.add("C", 5);
  // Accounts may be named or given by id. The pairs still follow registry order, A before B, not
  // the order given. A's limit of 1 gives it only "a".
  const Json reply = submit(s, Json{{"tasks", "a\nb\n\n  c  "}, {"accounts", Json::array({"B", a})}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["assignments"],
            (Json::array({Json{{"account", "A"}, {"task", "a"}}, Json{{"account", "B"}, {"task", "b"}},
                          Json{{"account", "B"}, {"task", "c"}}})));
  EXPECT_EQ(s.started_ids(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(s.stored()["tasks"], "a\nb\nc");
}

// The pair count here is 3 (A has 3, three tasks), so no given value can push the concurrency
// above 3. The result is also saved.
TEST(SubmitTasks, ConcurrencyReading) {
  struct Case {
    const char* name;
    Json given;   // null: member absent
    Json stored;  // null: member absent
    long long expected;
  };
  // Worked: "abc" and -4 read as 1 and 2.7 is cut to 2. An absent value, 0 or an empty string
  // falls back to the stored value, and with nothing usable the result is 1.
  const Case cases[] = {
      {"more than pairs", 10, nullptr, 3},
      {"text number", "2", nullptr, 2},
      {"not a number", "abc", nullptr, 1},
      {"fraction cut", 2.7, nullptr, 2},
      {"negative", -4, nullptr, 1},
      {"absent uses stored", nullptr, 2, 2},
      {"zero uses stored", 0, 2, 2},
      {"empty text uses stored", "", 2, 2},
      {"nothing anywhere", nullptr, nullptr, 1},
      {"stored zero", nullptr, 0, 1},
  };
  for (const auto& c : cases) {
    SchedulerFixture s;
    s.add("A", 3);
    if (!c.stored.is_null()) s.settings()["concurrency"] = c.stored;
    Json payload = Json{{"tasks", "t1\nt2\nt3"}};
    if (!c.given.is_null()) payload["concurrency"] = c.given;
    const Json reply = submit(s, payload);
    ASSERT_EQ(reply["ok"], true) << c.name << reply.dump();
    EXPECT_EQ(reply["result"]["concurrency"], c.expected) << c.name;
    EXPECT_EQ(s.stored()["concurrency"], c.expected) << c.name;
  }
}

// The first call uses the stored target. The second uses the trimmed given one and saves it. The
// third gives an empty target, so it falls back to the value the second call saved.
TEST(SubmitTasks, TargetFallbacks) {
  SchedulerFixture s;
  s.add("A", 9);
  s.settings()["target_page"] = "https://stored.test/";
  submit(s, Json{{"tasks", "t1"}});
  submit(s, Json{{"tasks", "t1"}, {"target_page", "  http://given.test/  "}});
  submit(s, Json{{"tasks", "t1"}, {"target_page", ""}});
  EXPECT_EQ(s.started_urls(),
            (std::vector<std::string>{"https://stored.test/", "http://given.test/", "http://given.test/"}));
  EXPECT_EQ(s.stored()["target_page"], "http://given.test/");
}

// With launch_accounts "否" the pairs are still made and the tasks saved, but nothing is launched
// and the running count resets to 0 from 4.
TEST(SubmitTasks, WithoutLaunching) {
  SchedulerFixture s;
  s.add("A", 3);
  s.running_tasks() = 4;
  const Json reply = submit(s, Json{{"tasks", "t1\nt2"}, {"launch_accounts", "否"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_TRUE(s.f.spawner.started.empty());
  EXPECT_EQ(reply["result"]["launched_accounts"], Json::array());
  EXPECT_EQ(reply["result"]["assigned"], 2);
  EXPECT_EQ(reply["result"]["note"], "任务已保存但未启动账号窗口。");
  EXPECT_EQ(s.running_tasks(), 0);
  EXPECT_EQ(s.stored()["tasks"], "t1\nt2");
}

// Six tasks give A t1, B t2, C t3, A t4, B t5, C t6, and the second launch, B's, fails.
TEST(SubmitTasks, LaunchFailuresPerAccount) {
  SchedulerFixture s;
  s.add("A", 2);
  s.add("B", 2);
  s.add("C", 2);
  s.f.spawner.fail_on_call = 1;  // B
  const Json reply = submit(s, Json{{"tasks", "t1\nt2\nt3\nt4\nt5\nt6"}, {"concurrency", 6}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& result = reply["result"];
  EXPECT_EQ(result["launched_accounts"], Json::array({"A", "C"}));
  ASSERT_EQ(result["launch_errors"].size(), 1u);
  EXPECT_EQ(result["launch_errors"][0]["account"], "B");
  EXPECT_NE(result["launch_errors"][0]["error"].get<std::string>().find(s.browser), std::string::npos);
  // B's failure is reported once even though it has two pairs.
  EXPECT_EQ(s.f.spawner.started.size(), 3u) << "B is tried once, not once per pair";
  // Worked: A's two pairs plus C's two = 4, within the concurrency of 6.
  EXPECT_EQ(s.running_tasks(), 4) << "the pairs of the started accounts";
  EXPECT_TRUE(s.stored().contains("last_control_run")) << "stored although a launch failed";
}

// Without the browser file, every account gets the same error and nothing runs.
TEST(SubmitTasks, MissingBrowserIsALaunchErrorForEveryAccount) {
  SchedulerFixture s;
  s.add("A", 2);
  s.add("B", 2);
  std::filesystem::remove(s.f.home.path() / "chrome");
  const Json reply = submit(s, Json{{"tasks", "t1\nt2"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["launch_errors"],
            (Json::array({Json{{"account", "A"}, {"error", "请先在顶部选择有效的 Chrome 或 Edge 程序"}},
                          Json{{"account", "B"}, {"error", "请先在顶部选择有效的 Chrome 或 Edge 程序"}}})));
  EXPECT_EQ(s.running_tasks(), 0);
}

// The first submission is made before the page exists, so it raises no log change.
TEST(SubmitTasks, MirrorsOnThePageOnlyWhenItExists) {
  SchedulerFixture s;
  s.add("A", 2);
  s.add("B", 2);
  submit(s, Json{{"tasks", "t1"}});
  EXPECT_EQ(s.f.listener.log_changes, 0);

  s.scheduler.build_page();
  const Json reply =
      submit(s, Json{{"tasks", Json::array({"x", "y", "z"})}, {"target_page", "https://t.test"}, {"concurrency", 3}});
  ASSERT_EQ(reply["ok"], true);
  const auto v = s.scheduler.page_view();
  EXPECT_EQ(v.tasks_text, "x\ny\nz");
  // Three tasks against A's 2 + B's 2 = 4; the log lists the pairs x→A, y→B, z→A without the
  // closing sentence.
  EXPECT_EQ(v.current_tasks, "3 / 4");
  EXPECT_EQ(v.target_text, "https://t.test");
  EXPECT_EQ(v.slider_value, 3);
  EXPECT_EQ(v.running_tasks, "3");
  EXPECT_EQ(v.log_text, "Codex 已分配 3 个任务。\n1. A ← x\n2. B ← y\n3. A ← z");
}

// The reply reports the stop and the new running count of 0; the page log shows the same text as
// the page's own stop.
TEST(StopTasks, AnswersAndStops) {
  SchedulerFixture s;
  s.scheduler.build_page();
  s.running_tasks() = 3;
  EXPECT_EQ(s.app.actions().envelope("stop_tasks", Json::object()),
            (Json{{"ok", true}, {"result", Json{{"stopped", true}, {"running_tasks", 0}}}}));
  EXPECT_EQ(s.running_tasks(), 0);
  EXPECT_EQ(s.scheduler.page_view().log_text, "已停止本轮任务队列。已打开的账号浏览器不会被强制关闭。");
}

}  // namespace
}  // namespace tav
