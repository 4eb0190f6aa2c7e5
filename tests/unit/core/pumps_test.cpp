#include <gtest/gtest.h>

#include <chrono>

#include "common/paths.h"
#include "desk/core/user_error.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

using testing::AppFixture;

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
  f.loop.advance(100);
  EXPECT_EQ(order.size(), 20u);
  f.loop.advance(100);
  EXPECT_EQ(order.size(), 40u);
  f.loop.advance(100);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    auto reply = replies[static_cast<std::size_t>(i)]->wait_for(std::chrono::milliseconds(0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Json{{"ok", true}, {"result", Json{{"n", i}}}}));
  }
}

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

TEST(Pumps, VideoReportsInArrivalOrderAndOneFailureDoesNotStopThePump) {
  AppFixture f;
  App& app = f.start();
  std::vector<int> seen;
  app.set_video_handler([&](const Json& report) {
    if (report["n"] == 1) throw std::runtime_error("disk full");
    seen.push_back(report["n"].get<int>());
  });
  for (int i = 0; i < 4; ++i) app.video_events().push(Json{{"n", i}});
  f.loop.advance(250);
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 3}));
  app.video_events().push(Json{{"n", 9}});
  f.loop.advance(250);
  EXPECT_EQ(seen.back(), 9);
}

TEST(Pumps, StatusLineSequenceAtStart) {
  AppFixture f;
  App& app = f.start();
  ASSERT_GE(f.listener.statuses.size(), 2u);
  EXPECT_EQ(f.listener.statuses[0], "准备就绪");
  EXPECT_EQ(f.listener.statuses[1], "数据目录：" + path_text(app.state().data_root));
}

}  // namespace
}  // namespace tav
