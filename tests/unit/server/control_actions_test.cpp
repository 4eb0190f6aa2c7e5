/*
 * Drives the control actions through `App::actions().envelope` and compares the JSON envelopes
 * they return. The fixture starts the app with its clock pinned to a fixed local time. It creates
 * accounts through the same `create_account` action the tests exercise. Internal video, scheduler
 * and job records are seeded through seams before `get_status` reads them back. Refusals come back
 * as envelopes with ok false, status 400 and a message, so whole replies can be compared against
 * `error()`. The cases cover status totals, account naming, quota parsing, launching with URL
 * checks, restoring the window, unknown actions and the `account_selector` helper.
 */
#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/version.h"
#include "desk/accounts/account_actions.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

using testing::AppFixture;

// Every action goes through `envelope`, so tests see the ok flag and status together with the
// result and can compare whole replies.
Json run(App& app, const std::string& action, const Json& payload = Json::object()) {
  return app.actions().envelope(action, payload);
}

// Builds the exact envelope a refused action is expected to return, so one `EXPECT_EQ` checks the
// flag, the status and the message text at once.
Json error(const std::string& message) { return Json{{"ok", false}, {"status", 400}, {"error", message}}; }

class ControlActions : public ::testing::Test {
 protected:
  void SetUp() override {
    f.start();
    // Pinning the clock makes "today" fixed, so which seeded records count as today's in
    // `get_status` does not depend on when the test runs.
    f.clock.set_local("2026-03-05 10:00:00");
  }
  App& app() { return *f.app; }
  // Returns the new account's id from result.account.id; later actions select the same account
  // either by this id or by its name.
  std::string create(const std::string& name) {
    return run(app(), "create_account", Json{{"name", name}})["result"]["account"]["id"].get<std::string>();
  }
  AppFixture f;
};

TEST_F(ControlActions, StatusMembersInOrderFromTheRecords) {
  const std::string a = create("甲");
  const std::string b = create("乙");
  create("丙");
  // 乙 gets a limit of 1. 丙 gets 5 but is disabled, so it adds nothing to the totals. 甲 keeps the
  // default of 3, which gives `total_daily_limit` = 3 + 1 = 4.
  run(app(), "set_account_quota", Json{{"account", "乙"}, {"daily_limit", 1}});
  run(app(), "set_account_quota", Json{{"account", "丙"}, {"daily_limit", 5}, {"enabled", false}});
  using testing::RecordSeam;
  // The video list is replaced outright. v1 and v2 fall on the clock's day and v3 on the day
  // before, so `today_success` is 2. Only v1 has a non-empty `saved_at`, so `saved_videos` is 1. 甲
  // used 1 of 3 and stays schedulable, while 乙 used 1 of 1, which leaves one schedulable account.
  RecordSeam::videos(testing::AppSeam::videos(app())) = Json::array({
      Json{{"id", "v1"}, {"account_id", b}, {"created_at", "2026-03-05 09:00:00"}, {"saved_at", "x"}},
      Json{{"id", "v2"}, {"account_id", a}, {"created_at", "2026-03-05 08:00:00"}, {"saved_at", ""}},
      Json{{"id", "v3"}, {"account_id", a}, {"created_at", "2026-03-04 08:00:00"}},
  });
  RecordSeam::running_tasks(testing::AppSeam::scheduler(app())) = 2;
  // Twelve save jobs with ids 0 to 11; status keeps the last ten, so the first one it reports has
  // id 2.
  for (int i = 0; i < 12; ++i)
    RecordSeam::save_jobs(testing::AppSeam::videos(app()))["save_" + std::to_string(i)] = Json{{"id", i}};
  // Twenty-five project jobs; status keeps the last twenty, job_5 through job_24.
  for (int i = 0; i < 25; ++i)
    RecordSeam::jobs(testing::AppSeam::jobs(app())).push_back(Json{{"id", "job_" + std::to_string(i)}});
  app().state().last_codex_access = "2026-03-05 10:00:00";

  const Json status = run(app(), "get_status")["result"];
  std::vector<std::string> keys;
  // Collecting keys in iteration order checks the order of the reply's fields, not only their
  // presence.
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "running", "accounts", "schedulable_accounts",
                                            "total_daily_limit", "today_success", "running_tasks", "videos",
                                            "saved_videos", "browser_kind", "browser_ready", "last_codex_access",
                                            "download_jobs", "project_running", "project_jobs"}));
  EXPECT_EQ(status["app"], "Tavrine工作台");
  EXPECT_EQ(status["version"], "V" TAVRINE_VERSION);
  EXPECT_EQ(status["accounts"], 3);
  EXPECT_EQ(status["schedulable_accounts"], 1) << "乙 used its one video today, 丙 is off";
  EXPECT_EQ(status["total_daily_limit"], 4) << "3 (default) + 1; disabled accounts do not count";
  EXPECT_EQ(status["today_success"], 2);
  EXPECT_EQ(status["running_tasks"], 2);
  EXPECT_EQ(status["videos"], 3);
  EXPECT_EQ(status["saved_videos"], 1);
  EXPECT_EQ(status["last_codex_access"], "2026-03-05 10:00:00");
  ASSERT_EQ(status["download_jobs"].size(), 10u);
  EXPECT_EQ(status["download_jobs"].front()["id"], 2) << "the ten newest, oldest of them first";
  ASSERT_EQ(status["project_jobs"].size(), 20u);
  EXPECT_EQ(status["project_jobs"].front()["id"], "job_5");
  EXPECT_EQ(status["project_jobs"].back()["id"], "job_24");
  // The seeded job had no `download_status`, so this value is supplied when the job is converted
  // for the reply.
  EXPECT_EQ(status["project_jobs"].back()["download_status"], "等待视频") << "in their control form";
}

// Even with nothing stored, every field is present: counts are zero, the last access is null and
// both job lists are empty arrays.
TEST_F(ControlActions, StatusOfAnEmptyWorkbench) {
  const Json status = run(app(), "get_status")["result"];
  EXPECT_EQ(status["accounts"], 0);
  EXPECT_EQ(status["total_daily_limit"], 0);
  EXPECT_EQ(status["last_codex_access"], nullptr);
  EXPECT_EQ(status["download_jobs"], Json::array());
  EXPECT_EQ(status["project_jobs"], Json::array());
  EXPECT_EQ(status["project_running"], false);
}

TEST_F(ControlActions, CreateAccountNames) {
  // A missing or empty name gets the next generated name. Whitespace-only is refused, a duplicate
  // of a generated name is refused, and surrounding spaces are trimmed from accepted names.
  EXPECT_EQ(run(app(), "create_account")["result"]["account"]["name"], "账号001");
  EXPECT_EQ(run(app(), "create_account", Json{{"name", ""}})["result"]["account"]["name"], "账号002");
  EXPECT_EQ(run(app(), "create_account", Json{{"name", "   "}}), error("账号名称不能为空"));
  EXPECT_EQ(run(app(), "create_account", Json{{"name", "账号001"}}), error("已存在同名账号"));
  const Json created = run(app(), "create_account", Json{{"name", " 新号 "}})["result"]["account"];
  EXPECT_EQ(created["name"], "新号");
  EXPECT_EQ(created["daily_limit"], 3);
  EXPECT_EQ(created["status"], "可用");
  // Only the three accepted creations exist; the two refused requests added no account.
  EXPECT_EQ(run(app(), "list_accounts")["result"]["accounts"].size(), 3u);
}

TEST_F(ControlActions, QuotaTable) {
  const std::string id = create("甲");
  struct Case {
    Json limit;
    Json expected;  // stored limit, or the error envelope
  };
  // The cases run in turn against one account, each overwriting the last. 10000 is clamped to
  // 9999, "7" is parsed, 7.9 is truncated to 7, and -3 is clamped to 0. The largest unsigned
  // 64-bit value is clamped to 9999, while a missing value or non-numeric text is refused.
  const Case cases[] = {
      {10000, 9999},
      {"7", 7},
      {7.9, 7},
      {-3, 0},
      {Json(18446744073709551615ULL), 9999},
      {Json(), error("daily_limit 必须是 0 到 9999 的整数")},
      {"七", error("daily_limit 必须是 0 到 9999 的整数")},
  };
  for (const auto& c : cases) {
    Json payload{{"account_id", id}};
    // A null limit means the key is left out of the payload entirely, which is how the
    // missing-value case is sent.
    if (!c.limit.is_null()) payload["daily_limit"] = c.limit;
    const Json reply = run(app(), "set_account_quota", payload);
    // An object as the expected value means the error envelope. Otherwise the number must appear
    // both in the reply and in the scheduler settings under quotas[id].limit.
    if (c.expected.is_object()) {
      EXPECT_EQ(reply, c.expected) << c.limit.dump();
    } else {
      EXPECT_EQ(reply["result"]["account"]["daily_limit"], c.expected) << c.limit.dump();
      EXPECT_EQ(testing::AppSeam::scheduler_settings(app()).values()["quotas"][id]["limit"], c.expected);
    }
  }
  // Selects by `account_name`; the text "no" counts as disabled, which shows as the status 已停用.
  const Json off = run(app(), "set_account_quota", Json{{"account_name", "甲"}, {"daily_limit", 2}, {"enabled", "no"}});
  EXPECT_EQ(off["result"]["account"]["status"], "已停用");
  // Reading the settings file itself proves the change was persisted by the action, not only kept
  // in memory; a missing file reads as null and would fail the check.
  const Json stored = read_json(f.data_root() / "scheduler_settings.json", Json());
  EXPECT_EQ(stored["quotas"][id], (Json{{"limit", 2}, {"enabled", false}})) << "written to disk at once";
  // Without any selector the request is refused before lookup; an unknown selector is named in the
  // not-found message.
  EXPECT_EQ(run(app(), "set_account_quota", Json{{"daily_limit", 2}}), error("缺少账号名称或账号 ID"));
  EXPECT_EQ(run(app(), "set_account_quota", Json{{"account", "无此号"}, {"daily_limit", 2}}),
            error("没有找到账号：无此号"));
}

TEST_F(ControlActions, LaunchChecksTheAddressBeforeStartingAnything) {
  create("甲");
  // An empty file is registered as the chrome executable so launch finds a browser path. The
  // fixture's spawner records each start in `started`, where the test inspects it.
  const testing::TempDir bin;
  testing::write_file(bin / "chrome", "");
  app().state().browser_kind = "chrome";
  app().state().browser_paths["chrome"] = path_text(bin / "chrome");

  EXPECT_EQ(run(app(), "launch_account", Json{{"account", "甲"}, {"url", "ftp://x"}}),
            error("网址必须以 http:// 或 https:// 开头"));
  // Nothing was spawned, so the URL scheme is checked before any process is started.
  EXPECT_TRUE(f.spawner.started.empty());

  // The empty account member is skipped in favour of `account_name`, and the URL is trimmed before
  // use and before being echoed.
  const Json reply =
      run(app(), "launch_account", Json{{"account", ""}, {"account_name", "甲"}, {"url", " https://a.example/x "}});
  EXPECT_EQ(reply, (Json{{"ok", true},
                         {"result", Json{{"launched", true}, {"account", "甲"}, {"url", "https://a.example/x"}}}}));
  ASSERT_EQ(f.spawner.started.size(), 1u);
  const auto& argv = f.spawner.started[0].argv;
  EXPECT_NE(std::find(argv.begin(), argv.end(), "https://a.example/x"), argv.end());

  // With no URL, the launch falls back to the browsers' `domestic_url`.
  const Json domestic = run(app(), "launch_account", Json{{"account", "甲"}});
  EXPECT_EQ(domestic["result"]["url"], testing::AppSeam::browsers(app()).sites().domestic_url);
}

TEST_F(ControlActions, OpenUiRestoresTheWindow) {
  f.shell.hidden = true;
  // By default `open_ui` both restores the hidden window and shows the workbench, and it sets a
  // status text.
  EXPECT_EQ(run(app(), "open_ui"), (Json{{"ok", true}, {"result", Json{{"opened", true}}}}));
  EXPECT_FALSE(f.shell.hidden);
  EXPECT_EQ(app().state().status_text, "已从系统托盘恢复");
  EXPECT_EQ(f.shell.workbench_shows, 1);
  // The text "0" for taskbar counts as false. The window is still shown, so shows reaches 2, but
  // the workbench is not shown again.
  run(app(), "open_ui", Json{{"taskbar", "0"}});
  EXPECT_EQ(f.shell.shows, 2);
  EXPECT_EQ(f.shell.workbench_shows, 1) << "taskbar false only restores the window";
}

TEST_F(ControlActions, UnknownActionName) {
  // An unknown action name is refused with its name echoed in the message, not ignored.
  EXPECT_EQ(run(app(), "format_disk"), error("不支持的控制操作：format_disk"));
}

// `account_selector` tries account, `account_id` and `account_name` in that order, skips empty
// values, and returns "" when none is set.
TEST(AccountSelector, FirstNonEmptyMember) {
  EXPECT_EQ(account_selector(Json{{"account", ""}, {"account_id", "acc_1"}, {"account_name", "甲"}}), "acc_1");
  EXPECT_EQ(account_selector(Json{{"account_name", "甲"}}), "甲");
  EXPECT_EQ(account_selector(Json::object()), "");
}

}  // namespace
}  // namespace tav
