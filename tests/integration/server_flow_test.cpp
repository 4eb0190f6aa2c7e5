/*
 * Drives the real loopback server end to end through the fixture's client. Requests that need the
 * control pump are queued as control events and are answered only when the test turns the fake
 * loop with run_ready or advance, while /health is answered without it. The tests check batching
 * per pump turn, time-outs whose action still runs later, asset downloads and clipboard replies
 * through an AutomationFiles subclass, the codex-access mark, hiding and exit, and a second App
 * that finds the port taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/version.h"
#include "desk/core/automation_files.h"
#include "desk/core/user_error.h"
#include "tests/integration/server_fixture.h"
#include "tests/support/raw_http.h"

namespace tav {
namespace {

using testing::wait_until;

// Keeps the fixture's defaults; tests that need other settings or hooks use their own subclasses
// below.
class ServerFlow : public testing::ServerFixture {};

// The first request waits while the other 49 are sent one by one: under an emulator on a busy
// machine that outlasts the usual test time-out, which is not what this checks.
class ManyWaitingRequests : public testing::ServerFixture {
  // prepare_config runs before f.make() in SetUp, so the App is built with this longer time-out.
  void prepare_config() override { f.config.control_request_timeout_ms = 60000; }
};

// The first request wakes the control pump; a burst is answered twenty per period of the pump's
// timer, in arrival order.
TEST_F(ManyWaitingRequests, FiftyAnsweredInOrderOverThreeTurns) {
  // The action appends each name it runs, so comparing this with the send order shows that arrival
  // order is kept.
  std::vector<std::string> handled;
  app().actions().add("create_account", [&](const Json& payload) {
    handled.push_back(payload["name"].get<std::string>());
    return Json{{"name", payload["name"]}};
  });
  std::vector<std::future<HttpResponse>> answers;
  for (int i = 0; i < 50; ++i) {
    answers.push_back(send("POST", "/api/accounts/create", R"({"name":"n)" + std::to_string(i) + "\"}", bearer()));
    // Each request is seen queued before the next is sent, so queue position i is request i;
    // without this wait the async senders could race and arrive out of order.
    ASSERT_TRUE(wait_until([&] { return app().control_events().size() == static_cast<std::size_t>(i + 1); }));
  }
  auto ready = [&](int i) {
    return answers[static_cast<std::size_t>(i)].wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  };
  // With 50 queued and 20 per turn: turn 1 handles 20, turn 2 reaches 40, and turn 3 the last 10,
  // since min(50, 60) is 50.
  for (int turn = 1; turn <= 3; ++turn) {
    if (turn == 1) {
      f.loop.run_ready();  // the woken turn, before any timer turn
    } else {
      f.loop.advance(100);
    }
    const int done = std::min(50, turn * 20);
    ASSERT_EQ(handled.size(), static_cast<std::size_t>(done)) << "turn " << turn;
    // handled is already complete after the turn, but the replies still travel back over sockets,
    // so wait for the last one of the batch.
    ASSERT_TRUE(wait_until([&] { return ready(done - 1); }));
    if (done < 50) {
      // ready(done) is the first request of the next batch.
      EXPECT_FALSE(ready(done)) << "the rest waits for the next turn";
    }
  }
  for (int i = 0; i < 50; ++i) {
    const std::string name = "n" + std::to_string(i);
    EXPECT_EQ(handled[static_cast<std::size_t>(i)], name);
    const HttpResponse r = answers[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(r.status, 200);
    // The action's return value comes back wrapped as result beside ok.
    EXPECT_EQ(json(r), (Json{{"ok", true}, {"result", Json{{"name", name}}}}));
  }
}

class SlowUiThread : public testing::ServerFixture {
  // 300 ms is short enough that both requests below expire while the loop is never turned.
  void prepare_config() override { f.config.control_request_timeout_ms = 300; }
};

TEST_F(SlowUiThread, TimedOutRequestStillTakesEffect) {
  // send(...).get() turns no pump, so the server answers 504 itself; the control route and the
  // automation route each give their own time-out text.
  HttpResponse r = send("POST", "/api/accounts/create", R"({"name":"迟到的号"})", bearer()).get();
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(json(r), (Json{{"ok", false}, {"error", "主程序处理超时"}}));
  r = send("GET", "/automation/poll?account_id=a&key=" + key()).get();
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(json(r), (Json{{"ok", false}, {"error", "自动化处理超时"}}));

  // Nothing has run yet because the loop has not turned.
  EXPECT_TRUE(testing::AppSeam::accounts(app()).records().empty());
  // The queued create action still runs on this turn, although its client already got 504.
  f.loop.advance(100);
  ASSERT_EQ(testing::AppSeam::accounts(app()).records().size(), 1u) << "the action runs when its turn comes";
  EXPECT_EQ(testing::AppSeam::accounts(app()).records()[0]["name"], "迟到的号");
}

// Project automation's side of the file routes, over real files.
struct FolderFiles : AutomationFiles {
  // The path returned for job_1 index 2; each test sets it to a file that exists or one that does
  // not.
  std::filesystem::path file;
  std::filesystem::path get_automation_asset(const std::string& job_id, const std::string&, long long index) override {
    // These UserError texts come back unchanged as the error of a 404 reply.
    if (job_id != "job_1") throw UserError("没有找到自动化任务：" + job_id);
    if (index != 2) throw UserError("素材序号超出范围");
    return file;
  }
  Json copy_automation_prompt_to_clipboard(const std::string&, const std::string&) override {
    // Fixed reply; the route puts these fields flat beside ok rather than under result.
    return Json{{"chars", 3}, {"sha256", sha256_hex("提示词")}};
  }
  Json copy_automation_asset_to_clipboard(const std::string&, const std::string&, long long index) override {
    // Echoes the parsed index, so the test can see that "+4" arrives as 4.
    return Json{{"name", "图.png"}, {"index", index}, {"path", "/p/图.png"}};
  }
};

class FileRoutes : public testing::ServerFixture {
 protected:
  // prepare runs after make() and before start(), so the server starts with these files attached.
  void prepare(App& a) override { a.set_automation_files(&files); }
  FolderFiles files;
  testing::TempDir dir;
};

TEST_F(FileRoutes, TwentyMegabyteAssetStreamedIntact) {
  // A space and non-ASCII characters in the name exercise the percent-encoded filename* form.
  files.file = dir / "分镜 1.mp4";
  // 7 bytes past 20 MiB, so the length is not a round size.
  std::string content(20 * 1024 * 1024 + 7, '\0');
  // Each byte depends on its position, so a dropped, repeated or moved block changes the hash.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  testing::write_file(files.file, content);

  const auto target = dir / "got.mp4";
  // Downloaded directly, with no loop turn, so this route is served without the pump.
  const HttpResponse r =
      http_download(url("/automation/asset?job_id=job_1&account_id=a&index=2&key=" + key()), target, options());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "video/mp4");
  EXPECT_EQ(r.header("content-length"), std::to_string(content.size()));
  EXPECT_EQ(r.header("content-disposition"), "inline; filename*=UTF-8''%E5%88%86%E9%95%9C%201.mp4");
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(sha256_file(target), sha256_hex(content));
}

TEST_F(FileRoutes, FailuresAndFlatReplies) {
  // The file is absent: the table's cases fail on job or index before any file is opened, or come
  // from the clipboard methods, and only the last request reaches the missing path.
  files.file = dir / "missing.png";
  struct Case {
    std::string target;
    long status;
    Json expected;
  };
  const std::string k = "&key=" + key();
  // Failures on the asset route are 404 and on the clipboard routes 400; an index must be a whole
  // number, and a leading plus sign is accepted.
  const Case cases[] = {
      {"/automation/asset?job_id=job_9&index=2" + k, 404, Json{{"ok", false}, {"error", "没有找到自动化任务：job_9"}}},
      {"/automation/asset?job_id=job_1" + k, 404, Json{{"ok", false}, {"error", "素材序号超出范围"}}},
      {"/automation/asset?job_id=job_1&index=x" + k, 404, Json{{"ok", false}, {"error", "index 必须是整数：x"}}},
      {"/automation/clipboard/asset?job_id=job_1&index=1.5" + k, 400,
       Json{{"ok", false}, {"error", "index 必须是整数：1.5"}}},
      {"/automation/clipboard/prompt?job_id=job_1" + k, 200,
       Json{{"ok", true}, {"chars", 3}, {"sha256", sha256_hex("提示词")}}},
      {"/automation/clipboard/asset?job_id=job_1&index=+4" + k, 200,
       Json{{"ok", true}, {"name", "图.png"}, {"index", 4}, {"path", "/p/图.png"}}},
  };
  for (const auto& c : cases) {
    // call turns the pump until the reply is in, whether or not the route needs it.
    const HttpResponse r = call("GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(json(r), c.expected) << c.target;
  }
  // The file named by automation is gone: a 404 with the system's text, not a broken stream.
  const HttpResponse r = call("GET", "/automation/asset?job_id=job_1&index=2" + k);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(json(r)["ok"], false);
}

TEST_F(ServerFlow, HundredParallelConnectionsWhileARequestWaits) {
  // /api/status waits in the queue, since the loop is not turned until later.
  auto waiting = send("GET", "/api/status", "", bearer());
  ASSERT_TRUE(wait_until([&] { return app().control_events().size() == 1; }));
  std::vector<std::future<HttpResponse>> answers;
  // Each /health reply must come while the status request is still waiting.
  for (int i = 0; i < 100; ++i) answers.push_back(send("GET", "/health"));
  for (auto& a : answers) {
    const HttpResponse r = a.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json(r), (Json{{"ok", true}, {"version", "V" TAVRINE_VERSION}}));
  }
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // One turn answers the waiting request.
  f.loop.advance(100);
  EXPECT_EQ(waiting.get().status, 200);
}

TEST_F(ServerFlow, StalledClientsDoNotStopHealth) {
  std::vector<std::unique_ptr<testing::RawConnection>> stalled;
  for (int i = 0; i < 30; ++i) {
    stalled.push_back(std::make_unique<testing::RawConnection>(port));
    // Odd connections stop inside the request line; even ones declare a 100-byte body and send
    // only 1 byte.
    stalled.back()->send(i % 2 ? "GET /heal"
                               : "POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) +
                                     "Content-Length: 100\r\n\r\n{");
  }
  HttpOptions quick = options();
  // Three seconds, so a server held up by the stalled clients fails here rather than at the
  // default twenty.
  quick.timeout_ms = 3000;
  const HttpResponse r = http_get(url("/health"), quick);
  EXPECT_EQ(r.status, 200);
}

TEST_F(ServerFlow, BadgeTurnsGreenForBridgeRequestsOnly) {
  app().actions().add("automation_status", [](const Json&) { return Json{{"running", false}}; });
  HttpResponse r = call("POST", "/automation/status", R"({"key":")" + key() + "\"}");
  EXPECT_EQ(r.status, 200);
  // An automation request, even through the pump, leaves no codex mark.
  EXPECT_TRUE(f.listener.codex.empty());
  EXPECT_FALSE(app().state().last_codex_access);

  r = call("GET", "/api/tasks/none", "", bearer());
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(f.listener.codex.empty()) << "a refused request never reaches the pump";

  // The mark takes this local time, and the status reply reports it.
  f.clock.set_local("2026-04-01 08:30:00");
  r = call("GET", "/api/status", "", bearer());
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(f.listener.codex.size(), 1u);
  EXPECT_EQ(json(r)["result"]["last_codex_access"], "2026-04-01 08:30:00") << "the request marks itself first";

  // The launch fails on an unknown account, yet the request is still counted.
  r = call("POST", "/api/accounts/launch", R"({"account":"无此号"})", bearer());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(f.listener.codex.size(), 2u) << "marked also when the action fails";
}

TEST_F(ServerFlow, StartStatusHiddenWindowAndExit) {
  const auto& statuses = f.listener.statuses;
  ASSERT_GE(statuses.size(), 3u);
  // Index 1 names the data folder and index 2 the started server with its port.
  EXPECT_EQ(statuses[1], "数据目录：" + path_text(app().state().data_root));
  EXPECT_EQ(statuses[2], "本地汇总服务已启动：127.0.0.1:" + std::to_string(port));

  // on_close only hides the window; the server keeps answering.
  app().on_close();
  EXPECT_EQ(call("GET", "/health").status, 200) << "hidden to the tray, still serving";

  auto waiting = send("GET", "/api/accounts", "", bearer());
  ASSERT_TRUE(wait_until([&] { return app().control_events().size() == 1; }));
  // Exiting with a request still queued answers it 503 instead of leaving it waiting.
  app().exit_application();
  const HttpResponse r = waiting.get();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(json(r), (Json{{"ok", false}, {"status", 503}, {"error", "主程序正在退出"}}));
  EXPECT_THROW(http_get(url("/health"), options()), TransferError) << "the socket is closed";
}

TEST_F(ServerFlow, PortInUseLeavesTheProgramRunningWithoutServer) {
  testing::AppFixture second;
  // Same port as the running server, so the second bind fails.
  second.config.server_port = port;
  App& other = second.start();
  // server_port() is 0 when no server started.
  EXPECT_EQ(other.server_port(), 0);
  const std::string& status = other.state().status_text;
  // rfind with start 0 checks the prefix.
  EXPECT_EQ(status.rfind("任务栏汇总服务启动失败：", 0), 0u) << status;
  EXPECT_GT(status.size(), std::string("任务栏汇总服务启动失败：").size()) << "carries the system's text";
  other.exit_application();
  // Exit still tears down the shell even without a server.
  EXPECT_TRUE(second.shell.destroyed);
  EXPECT_EQ(call("GET", "/health").status, 200) << "the first server is untouched";
}

}  // namespace
}  // namespace tav
