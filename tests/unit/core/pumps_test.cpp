/*
 * Drives the app's three timer pumps on the fixture's manual loop. The control pump answers queued
 * requests in order, at most twenty per 100 ms period, and control_request_queued posts one
 * immediate turn that shares that period's twenty. The video and tray pumps turn every 250 ms, and
 * each pump's lateness is measured but written to a file only when one is named before start. A
 * request's extension flag decides whether bridge access is marked, and once the exit begins the
 * pumps stop after the turns already armed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/paths.h"
#include "desk/accounts/extension_links.h"
#include "desk/core/user_error.h"
#include "tests/support/app_fixture.h"
#include "tests/support/raw_http.h"

namespace tav {
namespace {

using testing::AppFixture;

// The requests are pushed without control_request_queued, so only timer turns run: twenty at 100
// ms, twenty at 200 ms and the last ten at 300 ms, each batch in queue order.
TEST(Pumps, ControlRequestsAnsweredTwentyPerTurnInOrder) {
  AppFixture f;
  App& app = f.start();
  std::vector<int> order;
  app.actions().add("probe", [&](const Json& payload) {
    order.push_back(payload["n"].get<int>());
    return Json{{"n", payload["n"]}};
  });
  std::vector<std::shared_ptr<ReplySlot>> replies;
  for (int i = 0; i < 50; ++i) {
    ControlRequest r;
    r.action = "probe";
    r.payload = Json{{"n", i}};
    replies.push_back(r.reply);
    app.control_events().push(std::move(r));
  }
  f.loop.advance(99);
  EXPECT_TRUE(order.empty()) << "queued without a wake: the timer turn takes them";
  f.loop.advance(1);
  EXPECT_EQ(order.size(), 20u);
  f.loop.advance(100);
  EXPECT_EQ(order.size(), 40u);
  f.loop.advance(100);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    auto reply = replies[static_cast<std::size_t>(i)]->wait_for(std::chrono::milliseconds(0));
    ASSERT_TRUE(reply);
    // Each reply is the envelope with ok and the action's result.
    EXPECT_EQ(*reply, (Json{{"ok", true}, {"result", Json{{"n", i}}}}));
  }
}

// Woken turns answer at once, but share the twenty of their period with the timer turn: a burst
// still waits for the next timer turns, so it cannot hold the window.
TEST(Pumps, WokenTurnsShareTheTwentyOfTheirPeriod) {
  AppFixture f;
  App& app = f.start();
  int answered = 0;
  app.actions().add("probe", [&](const Json&) { return Json(++answered); });
  auto queue = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ControlRequest r;
      r.action = "probe";
      app.control_events().push(std::move(r));
      app.control_request_queued();
    }
    f.loop.run_ready();
  };
  // Trace: 15 woken requests use 15 of the 20. Ten more find only 5 left, giving 20. The 100 ms
  // timer turn opens a new period and takes those 5, giving 25. Twenty more woken requests get the
  // 15 left, giving 40, and the next timer turn answers the last 5, giving 45.
  queue(15);
  EXPECT_EQ(answered, 15) << "answered without waiting for the timer";
  queue(10);
  EXPECT_EQ(answered, 20) << "five wait for the next timer turn";
  f.loop.advance(99);
  EXPECT_EQ(answered, 20);
  f.loop.advance(1);
  EXPECT_EQ(answered, 25) << "the timer turn opens a new period";
  queue(20);
  EXPECT_EQ(answered, 40) << "fifteen of the new period's twenty were left";
  f.loop.advance(100);
  EXPECT_EQ(answered, 45);
}

// Both requests are queued before any turn runs, so one posted turn answers both at loop time 0. A
// request after that turn posts a fresh one, but none is posted once the exit has begun.
TEST(Pumps, QueuedRequestWakesTheControlPumpOnce) {
  AppFixture f;
  App& app = f.start();
  int turns_seen = 0;
  app.actions().add("probe", [&](const Json&) { return Json(++turns_seen); });
  auto queue = [&] {
    ControlRequest r;
    r.action = "probe";
    auto slot = r.reply;
    app.control_events().push(std::move(r));
    app.control_request_queued();
    return slot;
  };
  auto first = queue();
  auto second = queue();  // the turn posted for the first takes it too
  f.loop.run_ready();
  EXPECT_EQ(f.loop.now_ms(), 0);
  ASSERT_TRUE(first->wait_for(std::chrono::milliseconds(0)));
  ASSERT_TRUE(second->wait_for(std::chrono::milliseconds(0)));
  EXPECT_EQ(turns_seen, 2);
  auto third = queue();  // after that turn ran, a new request posts a new one
  f.loop.run_ready();
  EXPECT_TRUE(third->wait_for(std::chrono::milliseconds(0)));

  app.exit_application();
  auto late = queue();
  f.loop.run_ready();
  EXPECT_FALSE(late->wait_for(std::chrono::milliseconds(0))) << "no turn once the exit began";
}

// A real HTTP client on another thread sends a poll carrying the automation key, and the loop runs
// until it is answered. Loop time stays at 0, so the request itself woke the pump, and the
// account's extension link becomes connected.
TEST(Pumps, PollOverTheLocalServerIsAnsweredWithoutWaitingForTheTimer) {
  AppFixture f;
  App& app = f.start();
  const Json account = testing::AppSeam::accounts(app).create_account("甲");
  const std::string request = "GET /automation/poll?account_id=" + account["id"].get<std::string>() +
                              "&key=" + app.state().automation_key + " HTTP/1.1\r\n" +
                              testing::host_line(app.server_port()) + "Connection: close\r\n\r\n";
  std::atomic<bool> done{false};
  std::string answer;
  std::thread client([&] {
    answer = testing::raw_exchange(app.server_port(), request);
    done = true;
  });
  const bool answered = testing::run_until(f.loop, [&] { return done.load(); });
  client.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(testing::raw_status(answer), 200) << answer;
  EXPECT_EQ(f.loop.now_ms(), 0) << "no timer turn was needed";
  EXPECT_EQ(testing::AppSeam::browsers(app).extension_links().state(account["id"]), ExtensionLinkState::connected);
}

// The stall action moves the clock 40 ms inside the control turn at 100 ms. That turn ran on time,
// but the video and tray turns due at 250 ms now run 40 ms late, in 30-50. Over the next second
// the video pump runs five turns in all, and the last four are on time.
TEST(Pumps, LatenessOfTimerTurnsShowsAStallOfTheUiThread) {
  AppFixture f;
  App& app = f.start();
  app.actions().add("stall", [&](const Json&) {
    f.clock.advance_ms(40);  // the UI thread busy for 40 ms
    return Json(nullptr);
  });
  ControlRequest r;
  r.action = "stall";
  app.control_events().push(std::move(r));
  f.loop.advance(100);  // the control turn at 100 ms stalls
  EXPECT_LT(app.control_lateness().figures().max_ms, 0.01);
  f.loop.advance(150);  // the video and tray turns due at 250 ms run at 290 ms
  for (const PumpLateness* pump : {&app.video_lateness(), &app.tray_lateness()}) {
    const auto& figures = pump->figures();
    EXPECT_EQ(figures.turns, 1u);
    EXPECT_NEAR(figures.max_ms, 40.0, 0.01);
    EXPECT_EQ(PumpLateness::to_json(figures)["histogram"]["30-50"], 1);
  }
  f.loop.advance(1000);
  EXPECT_LT(app.control_lateness().figures().max_ms, 0.01) << "its turns were armed after the stall";
  const auto& video = app.video_lateness().figures();
  EXPECT_EQ(video.turns, 5u);
  EXPECT_EQ(PumpLateness::to_json(video)["histogram"]["0-1"], 4) << "later turns are on time again";
}

// Naming a file before start gives one line per second, so 3000 ms writes three lines. Each holds
// the counts since the last line: ten control turns and four video turns.
TEST(Pumps, LatenessLinesWrittenOnlyWhenAFileIsNamed) {
  AppFixture f;
  f.make().log_pump_lateness_to(f.home / "lateness.jsonl");
  f.app->start();
  f.loop.advance(3000);
  const std::string text = testing::read_file(f.home / "lateness.jsonl");
  std::vector<Json> lines;
  std::size_t start = 0;
  // Parses each newline-ended line of the file as JSON.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(Json::parse(text.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line["time"].is_number());
    for (const char* pump : {"control", "video", "tray"}) EXPECT_TRUE(line["pumps"].contains(pump)) << pump;
  }
  // Each line holds the turns since the one before: ten control turns a second.
  EXPECT_EQ(lines[1]["pumps"]["control"]["turns"], 10);
  EXPECT_EQ(lines[2]["pumps"]["video"]["turns"], 4);

  // Without a named file, nothing is written.
  AppFixture quiet;
  quiet.start();
  quiet.loop.advance(3000);
  EXPECT_FALSE(std::filesystem::exists(quiet.home / "lateness.jsonl"));
}

// An extension request does not mark bridge access, while any other request does, through the
// listener and last_codex_access, even when its action throws. UserError gives 400 with its text,
// and any other exception gives 500 with the prefix.
TEST(Pumps, EnvelopesAndCodexMark) {
  AppFixture f;
  App& app = f.start();
  app.actions().add("user", [](const Json&) -> Json { throw UserError("账号不存在"); });
  app.actions().add("crash", [](const Json&) -> Json { throw std::runtime_error("boom"); });
  auto send = [&](const std::string& action, bool extension) {
    ControlRequest r;
    r.action = action;
    r.extension = extension;
    auto slot = r.reply;
    app.control_events().push(std::move(r));
    f.loop.advance(100);
    return *slot->wait_for(std::chrono::milliseconds(0));
  };
  EXPECT_EQ(send("user", true), (Json{{"ok", false}, {"status", 400}, {"error", "账号不存在"}}));
  EXPECT_TRUE(f.listener.codex.empty()) << "extension requests do not mark the bridge";
  EXPECT_FALSE(app.state().last_codex_access);
  EXPECT_EQ(send("crash", false), (Json{{"ok", false}, {"status", 500}, {"error", "主程序处理失败：boom"}}));
  EXPECT_EQ(f.listener.codex.size(), 1u) << "marked even when the action fails";
  EXPECT_TRUE(app.state().last_codex_access);
}

// One tray turn reads bogus, quit and show in that order. bogus is passed over, quit removes the
// tray and makes a single destroy call on the shell, and the show that follows is never handled.
TEST(Pumps, QuitBeforeShowInOneTurnExits) {
  AppFixture f;
  App& app = f.start();
  app.tray_actions().push("bogus");
  app.tray_actions().push("quit");
  app.tray_actions().push("show");
  f.loop.advance(250);
  EXPECT_TRUE(app.state().exiting);
  EXPECT_TRUE(f.shell.tray_removed);
  EXPECT_EQ(f.shell.destroys, 1);
  EXPECT_EQ(f.shell.shows, 0) << "the show after quit is never handled";
  app.exit_application();
  EXPECT_EQ(f.shell.destroys, 1) << "a second exit is ignored";
  f.loop.advance(200);  // turns armed before the exit run once more, then stop
  ControlRequest late;
  late.action = "get_status";
  auto slot = late.reply;
  app.control_events().push(std::move(late));
  app.tray_actions().push("show");
  f.loop.advance(1000);
  EXPECT_FALSE(slot->wait_for(std::chrono::milliseconds(0))) << "the control pump stopped at the exit";
  EXPECT_EQ(f.shell.shows, 0) << "the tray pump stopped at the exit";
}

// on_close hides the window to the tray and says so in the status, and a tray show restores it.
// Once the exit has begun, on_close leaves the status alone.
TEST(Pumps, CloseHidesAndShowRestores) {
  AppFixture f;
  App& app = f.start();
  app.on_close();
  EXPECT_TRUE(f.shell.hidden);
  EXPECT_EQ(app.state().status_text, "Tavrine工作台正在系统托盘中运行");
  app.tray_actions().push("show");
  f.loop.advance(250);
  EXPECT_FALSE(f.shell.hidden);
  EXPECT_EQ(app.state().status_text, "已从系统托盘恢复");
  app.exit_application();
  app.on_close();
  EXPECT_NE(app.state().status_text, "Tavrine工作台正在系统托盘中运行") << "close during exit does nothing";
}

// The handler throws for vid 1, but the turn goes on with 2 and 3 in arrival order, and the next
// turn still handles new reports.
TEST(Pumps, VideoReportsInArrivalOrderAndOneFailureDoesNotStopThePump) {
  AppFixture f;
  App& app = f.start();
  std::vector<std::string> seen;
  app.set_video_handler([&](const VideoReport& report) {
    if (report.vid == "1") throw std::runtime_error("disk full");
    seen.push_back(report.vid);
  });
  for (int i = 0; i < 4; ++i) app.video_events().push(parse_video_report(Json{{"vid", std::to_string(i)}}));
  f.loop.advance(250);
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "2", "3"}));
  app.video_events().push(parse_video_report(Json{{"vid", "9"}}));
  f.loop.advance(250);
  EXPECT_EQ(seen.back(), "9");
}

// The status lines start with the ready text, then the data root line.
TEST(Pumps, StatusLineSequenceAtStart) {
  AppFixture f;
  App& app = f.start();
  ASSERT_GE(f.listener.statuses.size(), 2u);
  EXPECT_EQ(f.listener.statuses[0], "准备就绪");
  EXPECT_EQ(f.listener.statuses[1], "数据目录：" + path_text(app.state().data_root));
}

}  // namespace
}  // namespace tav
