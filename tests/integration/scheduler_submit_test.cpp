// submit_tasks and stop_tasks through the real HTTP API, with a wrapper browser that records
// every start it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "common/http_client.h"
#include "common/paths.h"
#include "common/process.h"
#include "desk/app/app.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::read_file;
using testing::write_file;

// The app gets a real process spawner, so browser starts are real processes, while its server runs
// on the fixture's loop, which the test turns by hand.
class SchedulerHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A platform that adds an extension to program names cannot run the shell-script wrapper.
    if (program_file_name("x") != "x") GTEST_SKIP() << "the wrapper browser is a POSIX shell script";
    app = std::make_unique<App>(fx.config, fx.loop, fx.clock, spawner, fx.listener, fx.shell);
    app->start();
    // A port of 0 means the server did not start; the status text is printed with the failure.
    ASSERT_GT(app->server_port(), 0) << app->state().status_text;

    // Every start writes its arguments, NUL-separated, into a file of its own.
    starts = fx.home / "starts";
    fs::create_directories(starts);
    // The wrapper's path holds spaces in both the folder name and the file name.
    const fs::path wrapper = fx.home / "bin dir" / "fake chrome";
    // Each start writes to start.<shell pid> through a .tmp file and a rename, so a reader never
    // sees a half-written list; readers skip .tmp names.
    write_file(wrapper,
               "#!/bin/sh\n"
               "out='" +
                   path_text(starts) +
                   "'/start.$$\n"
                   "printf '%s\\0' \"$@\" > \"$out.tmp\"\n"
                   "mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    testing::AppSeam::browsers(*app).choose_browser(path_text(wrapper));
  }

  void TearDown() override {
    // app is null when SetUp skipped before building it.
    if (app) app->exit_application();
  }

  // Sends the request from another thread and turns the control pump until the answer is in.
  HttpResponse post(const std::string& path, const Json& body) {
    HttpOptions o;
    o.no_proxy = true;
    o.timeout_ms = 20000;
    o.headers.emplace_back("Authorization", "Bearer " + app->state().control_token);
    const std::string url = "http://127.0.0.1:" + std::to_string(app->server_port()) + path;
    // The request must run on another thread: the desk answers only while this thread advances
    // fx.loop, so a blocking call here would never return.
    auto answer = std::async(std::launch::async, [url, text = body.dump(), o] { return http_post(url, text, o); });
    while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) fx.loop.advance(100);
    return answer.get();
  }

  // The recorded starts once `count` have arrived: profile folder name → start address.
  std::map<std::string, std::string> wait_for_starts(std::size_t count) {
    // A bounded poll on the detached browsers' output, not a timer.
    for (int i = 0; i < 1000 && file_count() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Parses whatever finished files exist after up to 1000 waits of 10 ms, even if fewer than
    // count arrived; the caller's comparison then fails.
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::directory_iterator(starts)) {
      if (entry.path().extension() == ".tmp") continue;
      const std::string bytes = read_file(entry.path());
      std::vector<std::string> args;
      std::size_t from = 0;
      // Each argument ends with a NUL from printf, so splitting on NUL gives every argument and no
      // empty trailing piece.
      for (std::size_t at; (at = bytes.find('\0', from)) != std::string::npos; from = at + 1) {
        args.push_back(bytes.substr(from, at - from));
      }
      // The nine of the launch, then the DevTools pipe switches.
      if (args.size() != 11 || args[9] != "--remote-debugging-pipe") {
        ADD_FAILURE() << "a start with " << args.size() << " arguments";
        continue;
      }
      // args[0] is the --user-data-dir switch; its folder's name maps to args[7], the start
      // address the test compares.
      const std::string profile = args[0].substr(std::string("--user-data-dir=").size());
      seen[path_text(u8_path(profile).filename())] = args[7];
    }
    return seen;
  }

  std::size_t file_count() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(starts)) n += entry.path().extension() == ".tmp" ? 0 : 1;
    return n;
  }

  // Creates the account and sets its daily limit, returning the id the desk assigned.
  std::string create(const std::string& name, int limit) {
    const HttpResponse created = post("/api/accounts/create", Json{{"name", name}});
    EXPECT_EQ(created.status, 200) << created.body;
    const std::string id = Json::parse(created.body)["result"]["account"]["id"];
    EXPECT_EQ(post("/api/accounts/quota", Json{{"account", id}, {"daily_limit", limit}}).status, 200);
    return id;
  }

  AppFixture fx;
  SystemProcessSpawner spawner;
  std::unique_ptr<App> app;
  fs::path starts;
};

TEST_F(SchedulerHttp, SubmitPlansLaunchesStoresAndStops) {
  const std::string a = create("甲 号", 1);
  const std::string b = create("B", 5);

  // Refused and launch-free submissions start nothing.
  HttpResponse r = post("/api/tasks/submit", Json{{"tasks", Json::array()}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Json::parse(r.body)["error"], "至少需要一个任务");
  // Tasks may be given as a string; an unknown account name is refused and named in the error.
  r = post("/api/tasks/submit", Json{{"tasks", "x"}, {"accounts", Json::array({"无此号"})}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Json::parse(r.body)["error"], "没有找到账号：无此号");
  r = post("/api/tasks/submit", Json{{"tasks", "x\ny"}, {"launch_accounts", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body)["result"]["note"], "任务已保存但未启动账号窗口。");

  // The blank line is dropped and " t3 " is trimmed, leaving three tasks; concurrency is sent as
  // the string "8" and reported as 3.
  r = post("/api/tasks/submit", Json{{"tasks", "t1\nt2\n\n t3 "},
                                     {"accounts", Json::array({"B", "甲 号"})},
                                     {"target_page", "https://example.test/make?q=1"},
                                     {"concurrency", "8"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json result = Json::parse(r.body)["result"];
  EXPECT_EQ(result["submitted"], 3);
  EXPECT_EQ(result["assigned"], 3);
  EXPECT_EQ(result["unassigned"], 0);
  EXPECT_EQ(result["concurrency"], 3);
  // Launches and assignments come out in 甲 号, B order although the request lists B first; 甲 号,
  // whose limit is 1, takes one task and B takes the other two.
  EXPECT_EQ(result["launched_accounts"], Json::array({"甲 号", "B"}));
  EXPECT_EQ(result["launch_errors"], Json::array());
  EXPECT_EQ(result["assignments"],
            (Json::array({Json{{"account", "甲 号"}, {"task", "t1"}}, Json{{"account", "B"}, {"task", "t2"}},
                          Json{{"account", "B"}, {"task", "t3"}}})));

  // Two starts are expected, one per launched account, keyed by account id because each profile
  // folder is named by it.
  const auto seen = wait_for_starts(2);
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{a, "https://example.test/make?q=1"},
                                                      {b, "https://example.test/make?q=1"}}));

  const Json stored = read_json(app->data().scheduler_file(), Json());
  EXPECT_EQ(stored["tasks"], "t1\nt2\nt3");
  EXPECT_EQ(stored["target_page"], "https://example.test/make?q=1");
  EXPECT_EQ(stored["concurrency"], 3);
  EXPECT_TRUE(stored["last_control_run"].is_string());
  // The limit of 1 set through the quota action is still stored after submit writes its own
  // fields.
  EXPECT_EQ(stored["quotas"][a]["limit"], 1) << "the quota action's entries survive the merge";

  HttpOptions o;
  o.no_proxy = true;
  o.headers.emplace_back("Authorization", "Bearer " + app->state().control_token);
  const std::string status_url = "http://127.0.0.1:" + std::to_string(app->server_port()) + "/api/status";
  auto status = std::async(std::launch::async, [&] { return http_get(status_url, o); });
  while (status.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) fx.loop.advance(100);
  EXPECT_EQ(Json::parse(status.get().body)["result"]["running_tasks"], 3);

  r = post("/api/tasks/stop", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}, {"result", Json{{"stopped", true}, {"running_tasks", 0}}}}));
  EXPECT_EQ(testing::AppSeam::scheduler(*app).running_tasks(), 0);
  EXPECT_EQ(app->state().status_text, "任务队列已停止");
  // Two files in all: the only starts came from the submission that launched both accounts.
  EXPECT_EQ(file_count(), 2u) << "the refused and launch-free submissions started nothing";
}

}  // namespace
}  // namespace tav
