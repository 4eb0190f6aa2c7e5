// Whether an account's extension connected since its browser was last started, on the manual
// loop: the 20-second wait, the warning, and the pumps that mark an account connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/paths.h"
#include "desk/accounts/extension_links.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

using testing::AppFixture;
using testing::write_file;

// A started core with one account "甲" and a browser path that exists.
struct Bench {
  // Chooses the stub browser before any account exists. launch() needs a chosen, existing path,
  // and an empty Edge list leaves Chrome as the only candidate.
  Bench() {
    fx.start();
    const std::string browser = path_text(fx.home / "bin" / "chrome");
    write_file(u8_path(browser), "#!/bin/sh\n");
    testing::AppSeam::browsers(*fx.app).choose_at_startup(BrowserCandidates{{}, {browser}});
    acc = testing::AppSeam::accounts(*fx.app).create_account("甲");
    id = acc["id"];
  }
  // Every test reads connection state through this one ExtensionLinks owned by the launcher, the
  // same object the control and video events update.
  ExtensionLinks& links() { return testing::AppSeam::browsers(*fx.app).extension_links(); }
  void launch() { testing::AppSeam::browsers(*fx.app).launch_account(acc); }
  // What the local server hands over for an authorised poll of `account`.
  void poll(const std::string& account) {
    // Queues and then drains at once, so the poll is handled within this call. queue_poll alone
    // lets several polls be handled in one drain, which the redraw test relies on.
    queue_poll(account);
    fx.app->drain_control_events();
  }
  void queue_poll(const std::string& account) {
    ControlRequest request;
    request.action = "automation_poll";
    request.payload = Json{{"account_id", account}};
    // Marked as coming from the extension. A poll that connects an account is an authorised
    // extension poll of automation_poll carrying account_id.
    request.extension = true;
    fx.app->control_events().push(std::move(request));
  }
  // A video report for the account counts as a sign that the extension connected, just like a
  // poll. It is drained at once like poll().
  void video(const std::string& account) {
    fx.app->video_events().push(parse_video_report(Json{{"account_id", account}, {"url", "https://v.test/1.mp4"}}));
    fx.app->drain_video_events();
  }
  std::string state() const { return testing::AppSeam::browsers(*fx.app).extension_links().view(id)["state"]; }
  int warnings() const {
    int n = 0;
    // rfind(prefix, 0) == 0 is a starts-with test. Only error-level log lines beginning with the
    // warning text count.
    for (const auto& log : fx.logs()) n += log.error && log.message.rfind("扩展未连接", 0) == 0 ? 1 : 0;
    return n;
  }

  AppFixture fx;
  Json acc;
  std::string id;
};

// Lets TEST_F bodies call Bench members and fields directly; each test gets a freshly started
// core.
class ExtensionLink : public ::testing::Test, public Bench {};

TEST(ExtensionLinkRule, TwentySecondsFromEachLaunch) {
  struct Step {
    std::int64_t at_ms;  // loop time since the test's first launch
    std::function<void(Bench&)> act;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int64_t check_at_ms;
    const char* state;
    int warnings;
    bool status_warns;
  };
  const auto launch = [](Bench& t) { t.launch(); };
  const auto poll = [](Bench& t) { t.poll(t.id); };
  const auto video = [](Bench& t) { t.video(t.id); };
  // Worked limits: launched at 0, the state is waiting at 19999 and missing with one warning at
  // 20000. A relaunch at 30000 restarts the wait, giving waiting at 49999 and missing at 50000.
  // After a second launch at 15000, the first launch's deadline at 20000 must not fire, so 34999
  // is still waiting.
  const Case cases[] = {
      {"connected in time", {{0, launch}, {5000, poll}}, 60000, "connected", 0, false},
      {"a video report counts too", {{0, launch}, {19999, video}}, 60000, "connected", 0, false},
      {"still within the wait", {{0, launch}}, 19999, "waiting", 0, false},
      {"never", {{0, launch}}, 20000, "missing", 1, true},
      {"connected after the warning clears it", {{0, launch}, {25000, poll}}, 60000, "connected", 1, false},
      {"relaunch resets it", {{0, launch}, {1000, poll}, {30000, launch}}, 49999, "waiting", 0, false},
      {"the relaunch's own wait runs out", {{0, launch}, {1000, poll}, {30000, launch}}, 50000, "missing", 1, true},
      {"an old wait does not fire for a newer launch", {{0, launch}, {15000, launch}}, 34999, "waiting", 0, false},
      {"another account's poll does not count",
       {{0, launch}, {5000, [](Bench& t) { t.poll("acc_other"); }}},
       20000,
       "missing",
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Bench per case, so no account, timer or log carries over between cases.
    Bench t;
    // The loop clock does not start at zero after start-up, so step times are offsets from this
    // origin.
    const std::int64_t origin = t.fx.loop.now_ms();
    for (const Step& step : c.steps) {
      // advance takes a delta. Steps are listed in ascending time so each delta is non-negative
      // and each act runs exactly at origin + at_ms.
      t.fx.loop.advance(origin + step.at_ms - t.fx.loop.now_ms());
      step.act(t);
    }
    t.fx.loop.advance(origin + c.check_at_ms - t.fx.loop.now_ms());
    EXPECT_EQ(t.state(), c.state);
    EXPECT_EQ(t.warnings(), c.warnings);
    // The status bar shows the warning only while the account is missing. A later connection
    // clears it, although the logged warning remains.
    const bool status_warns = t.fx.app->state().status_text.rfind("扩展未连接", 0) == 0;
    EXPECT_EQ(status_warns, c.status_warns) << t.fx.app->state().status_text;
    const Json view = t.links().view(t.id);
    EXPECT_EQ(view["connected"], std::string(c.state) == "connected");
    // The view's warning text is non-empty exactly in the missing state, and "connected" is true
    // only in the connected state.
    EXPECT_EQ(view["warning"].get<std::string>().empty(), std::string(c.state) != "missing");
  }
}

TEST_F(ExtensionLink, FirstPollsOfOneTurnRedrawTheAccountsOnce) {
  const std::string second = testing::AppSeam::accounts(*fx.app).create_account("乙")["id"];
  const std::string third = testing::AppSeam::accounts(*fx.app).create_account("丙")["id"];
  // Taken after the two extra accounts are created, so account creation's own notifications are
  // not counted.
  const int before = fx.listener.account_changes;
  // Four polls in one drain, with `id` twice: three accounts become connected, but together they
  // cause a single redraw.
  for (const std::string& account : {id, second, third, id}) queue_poll(account);
  fx.app->drain_control_events();
  EXPECT_EQ(fx.listener.account_changes, before + 1);
  for (const std::string& account : {id, second, third}) {
    EXPECT_EQ(links().state(account), ExtensionLinkState::connected) << account;
  }
  poll(second);
  EXPECT_EQ(fx.listener.account_changes, before + 1) << "a poll of a connected account changes nothing";
  // Called directly, outside any drain, this change is reported at once and adds a second
  // notification.
  links().seen("acc_unlisted");
  EXPECT_EQ(fx.listener.account_changes, before + 2) << "outside a turn a change is told at once";
}

TEST_F(ExtensionLink, WarningSaysWhatToDoAndTheRowShowsIt) {
  launch();
  links().load_finished(id, 0, false, "stale launch");  // no launch has number 0
  // One full wait with no poll turns the state to missing.
  fx.loop.advance(EXTENSION_CONNECT_TIMEOUT_MS);
  const Json view = links().view(id);
  const std::string warning = view["warning"];
  EXPECT_EQ(warning.rfind("扩展未连接：账号“甲”", 0), 0u) << warning;
  for (const char* hint : {"重新打开", "--load-extension", "chrome://extensions"}) {
    EXPECT_NE(warning.find(hint), std::string::npos) << hint;
  }
  EXPECT_EQ(warning.find("stale launch"), std::string::npos);
  EXPECT_EQ(view["text"], "扩展未连接");
  EXPECT_EQ(view["color"], extension_link_label(ExtensionLinkState::missing).color);
  EXPECT_FALSE(view["launched_at"].get<std::string>().empty());

  // The account listing of the HTTP API carries the same view.
  const Json listed = fx.app->actions().envelope("list_accounts", Json::object());
  // The HTTP API's account listing must show exactly this view for the only account.
  EXPECT_EQ(listed["result"]["accounts"][0]["extension"], view);

  // The pipe's failure of the current launch goes into its warning; an older launch's does not.
  const std::uint64_t current = links().launched(id, "甲");
  links().load_finished(id, current, false, "管道已断开");
  // A success reported for the previous launch number is ignored, so loaded_by_pipe stays false.
  links().load_finished(id, current - 1, true, "");
  // A second full wait runs out for the new launch, so the warning now carries the pipe failure.
  fx.loop.advance(EXTENSION_CONNECT_TIMEOUT_MS);
  EXPECT_NE(links().view(id)["warning"].get<std::string>().find("调试管道加载失败：管道已断开"), std::string::npos);
  EXPECT_FALSE(links().view(id)["loaded_by_pipe"]);
}

// A second launch of an account whose browser runs hands the start to that browser, which
// closes the DevTools pipe unanswered: no failure while the extension is (or gets) connected.
TEST(ExtensionLinkHandOff, AClosedPipeFailsOnlyWhenNothingConnects) {
  const std::string closed = "浏览器关闭了调试管道（可能已交给同一资料目录下运行中的浏览器）";
  struct Case {
    const char* name;
    std::int64_t poll_at_ms;  // -1: no poll
    std::int64_t pipe_at_ms;
    bool pipe_closed;
    bool failure_logged;
    const char* state;
  };
  const Case cases[] = {
      {"connected before the pipe closed", 500, 800, true, false, "connected"},
      {"the pipe closed first, then the extension connected", 3000, 200, true, false, "connected"},
      {"the pipe closed and nothing connected", -1, 200, true, true, "missing"},
      {"a refusal of the browser is a failure at once", 3000, 200, false, true, "connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench t;
    // The account is connected before the new launch, as when a browser is already running with
    // the extension.
    t.poll(t.id);  // the running browser's extension, connected before
    const std::int64_t origin = t.fx.loop.now_ms();
    const std::uint64_t launch = t.links().launched(t.id, "甲");
    const std::string error = c.pipe_closed ? closed : "浏览器拒绝加载扩展：Manifest bad";
    // Pipe and poll events are collected with their times and sorted, so each case runs them in
    // time order whichever comes first. Both lambdas capture by reference, and everything they use
    // outlives them within the iteration.
    std::vector<std::pair<std::int64_t, std::function<void()>>> steps = {
        {c.pipe_at_ms, [&] { t.links().load_finished(t.id, launch, false, error, c.pipe_closed); }}};
    if (c.poll_at_ms >= 0) steps.emplace_back(c.poll_at_ms, [&] { t.poll(t.id); });
    std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, act] : steps) {
      t.fx.loop.advance(origin + at - t.fx.loop.now_ms());
      act();
    }
    // Ends 1000 ms past the wait, so any failure held back until the wait ends has been decided.
    t.fx.loop.advance(origin + EXTENSION_CONNECT_TIMEOUT_MS + 1000 - t.fx.loop.now_ms());
    int failures = 0;
    int handoffs = 0;
    for (const auto& log : t.fx.logs()) {
      failures += log.message == "甲：调试管道加载扩展失败：" + error ? 1 : 0;
      handoffs += log.message == extension_handoff_line("甲") ? 1 : 0;
    }
    EXPECT_EQ(failures, c.failure_logged ? 1 : 0);
    // The hand-off line appears only when the pipe closed and something connected. A refusal is
    // logged as a failure at once even though the extension connected at 3000.
    EXPECT_EQ(handoffs, c.pipe_closed && !c.failure_logged ? 1 : 0);
    const Json view = t.links().view(t.id);
    EXPECT_EQ(view["state"], c.state);
    // load_error keeps the failure text only when a failure was logged. A closed pipe followed by
    // a connection leaves it empty.
    EXPECT_EQ(view["load_error"], c.failure_logged ? error : "");
    if (std::string(c.state) == "missing") {
      EXPECT_NE(view["warning"].get<std::string>().find("调试管道加载失败：" + error), std::string::npos);
    }
  }
}

// The page check a failed job left stays with the account when the launcher starts its browser
// again for the next group, until a newer check replaces it.
TEST_F(ExtensionLink, ThePageCheckOutlivesTheNextLaunch) {
  launch();
  poll(id);
  EXPECT_TRUE(links().page_check_wanted(id));
  const Json failed = {{"checked_at", "2026-01-01 08:00:00"},
                       {"job_id", "job_1"},
                       {"step", ""},
                       {"items", Json::array()},
                       {"broken", Json::array({"editor"})}};
  links().page_checked(id, failed);
  EXPECT_FALSE(links().page_check_wanted(id));
  // Lets the delayed redraw of the links pass before relaunching, so the view is read after any
  // pending redraw.
  fx.loop.advance(LINKS_REDRAW_DELAY_MS);
  launch();  // the next queued group
  EXPECT_EQ(links().view(id)["page_check"], failed);
  EXPECT_EQ(links().view(id)["state"], "waiting");
  poll(id);
  Json newer = failed;
  newer["checked_at"] = "2026-01-01 08:05:00";
  newer["job_id"] = "job_2";
  links().page_checked(id, newer);
  EXPECT_EQ(links().view(id)["page_check"], newer);

  const PageCheckVerdict verdict = page_check_verdict(newer);
  // The count in the text is the number of entries in "broken", here one.
  EXPECT_EQ(verdict.text, "页面异常 1 项");
  EXPECT_NE(verdict.detail.find("2026-01-01 08:05:00"), std::string::npos) << verdict.detail;
  // A null check gives an empty detail, and an empty broken list reads as the page being fine.
  EXPECT_EQ(page_check_verdict(nullptr).detail, "");
  newer["broken"] = Json::array();
  EXPECT_EQ(page_check_verdict(newer).text, "页面正常");
}

TEST(ExtensionLinkLabel, EveryStateHasItsTextAndColour) {
  const std::pair<ExtensionLinkState, const char*> cases[] = {
      {ExtensionLinkState::unknown, "未启动"},
      {ExtensionLinkState::waiting, "等待扩展连接"},
      {ExtensionLinkState::connected, "扩展已连接"},
      {ExtensionLinkState::missing, "扩展未连接"},
  };
  std::vector<std::string> colors;
  for (const auto& [state, text] : cases) {
    const ExtensionLinkLabel label = extension_link_label(state);
    EXPECT_EQ(label.text, text);
    EXPECT_EQ(label.color.size(), 7u);
    EXPECT_EQ(label.color[0], '#');
    // Each colour is compared with all earlier ones, so all four states are pairwise different.
    for (const auto& seen : colors) EXPECT_NE(seen, label.color) << "states must look different";
    colors.push_back(label.color);
  }
}

TEST_F(ExtensionLink, UnknownAccountsAndUnlaunchedAccounts) {
  EXPECT_EQ(state(), "unknown");
  poll("acc_not_ours");
  // A poll for an id that is not in the account registry creates no entry, and its view stays
  // unknown.
  EXPECT_EQ(links().view("acc_not_ours")["state"], "unknown") << "only registry accounts are tracked";
  // No launch happened in this run, yet a poll still marks the registered account connected.
  poll(id);  // a browser left open from an earlier run
  EXPECT_EQ(state(), "connected");
}

}  // namespace
}  // namespace tav
