// The application's update steps on the manual loop; background jobs run when the test says.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/crypto.h"
#include "common/paths.h"
#include "desk/app/app.h"
#include "desk/core/data_root.h"
#include "desk/update/update_settings.h"
#include "desk/update/update_steps.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fixture_update_server.h"
#include "tests/support/manual_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/update/test_key.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPackage(2 * UpdateManager::kBlockSize + 12345, 'p');

struct Steps : ::testing::Test {
  TestKey key;
  FixtureUpdateServer service;
  TempDir dir;
  WorkbenchState state;
  AppConfig config;
  // DataRoot is built from `state` and `config`, and `ctx` from everything above it. Members are
  // initialised in declaration order, so moving these declarations below their users would hand
  // out references to objects not yet built.
  DataRoot data{state, config};
  ManualClock clock;
  ManualEventLoop loop{clock};
  RecordingSpawner spawner;
  RecordingListener listener;
  Context ctx{state, config, data, loop, clock, spawner, listener};
  // When true, the job runner passed to UpdateSteps queues each background job in `deferred`
  // instead of running it at once, so a test decides when the job runs. When false, jobs run
  // inline inside the call that starts them.
  bool defer = false;
  std::vector<std::function<void()>> deferred;
  // Counts calls of the exit callback UpdateSteps receives, so tests can see whether and when the
  // program would quit.
  int exits = 0;
  // Folder where UpdateSteps looks for the updater program. It is built from `dir`, which is
  // declared earlier and therefore already exists.
  fs::path bin = dir / "bin";
  // Held through a pointer so a test can destroy the steps while results are still posted to the
  // loop.
  std::unique_ptr<UpdateSteps> steps;

  Steps() {
    UpdateConfig c;
    c.base_url = service.base_url();
    c.public_key = key.public_key();
    c.updates_dir = dir / "updates";
    // The handover needs this file to exist; MissingUpdaterKeepsTheProgramRunning deletes it to
    // make the handover fail.
    write_file(bin / program_file_name("TavrineUpdater"), "updater");
    // Arguments in order: context, a manager configured for the fixture server and test key, the
    // updater folder, the exit callback, and the job runner controlled by `defer`.
    steps = std::make_unique<UpdateSteps>(
        ctx, std::make_shared<UpdateManager>(c, spawner), bin, [this] { ++exits; },
        [this](std::function<void()> job) {
          if (defer) {
            deferred.push_back(std::move(job));
          } else {
            job();
          }
        });
  }

  // A valid offer for kPackage. The digest is the hex SHA-256 of the package, and the signature is
  // the test key's DER signature over that digest text, base64url-encoded. Tests copy this and
  // change one field to build bad offers.
  Json release() const {
    const std::string digest = sha256_hex(kPackage);
    return Json{{"update_available", true},
                {"latest_version", "1.6.0"},
                {"release_notes", "修复若干问题"},
                {"download_endpoint", FixtureUpdateServer::kDownloadPath},
                {"package_size", kPackage.size()},
                {"sha256", digest},
                {"signature", base64url_encode(key.sign_der(digest))}};
  }

  // Counts only requests to the check path. `downloads` then treats every other request the
  // fixture server saw as a download.
  std::size_t checks() const {
    std::size_t n = 0;
    for (const auto& r : service.requests()) n += r.path == FixtureUpdateServer::kCheckPath ? 1 : 0;
    return n;
  }
  std::size_t downloads() const { return service.requests().size() - checks(); }
};

// Both presses report the checking status, but the second must not start a second request; only
// one check reaches the server.
TEST_F(Steps, ASecondPressWhileCheckingOnlySaysSo) {
  steps->check_for_updates(true);
  steps->check_for_updates(true);
  EXPECT_EQ(listener.statuses, (std::vector<std::string>{"正在检查更新……", "正在检查更新……"}));
  EXPECT_TRUE(state.update_check_running);

  // With `defer` false the job already ran inline, so one pass over the loop delivers its posted
  // result.
  loop.run_ready();

  EXPECT_EQ(checks(), 1u);
  EXPECT_FALSE(state.update_check_running);
  EXPECT_EQ(state.status_text, "当前已是最新版本");
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0].title, "检查更新");
  EXPECT_EQ(listener.messages[0].text, "当前已是最新版本。");
  EXPECT_FALSE(listener.messages[0].error);
}

// Runs the same two cases once automatically and once manually: a reply that is not JSON, then an
// `update_available` that is a string. Both cases set the status, but only the manual run shows a
// message box.
TEST_F(Steps, FailedAndEmptyChecksShowBoxesOnlyWhenManual) {
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual);
    listener.messages.clear();
    service.set_check_reply(200, "not json");
    steps->check_for_updates(manual);
    loop.run_ready();
    EXPECT_FALSE(state.update_check_running);
    EXPECT_EQ(state.status_text, "暂时无法连接更新服务器");
    if (manual) {
      ASSERT_EQ(listener.messages.size(), 1u);
      EXPECT_EQ(listener.messages[0].title, "检查更新失败");
      EXPECT_EQ(listener.messages[0].text, "暂时无法连接更新服务器");
      EXPECT_EQ(listener.messages[0].kind, MessageKind::warning);
    } else {
      EXPECT_TRUE(listener.messages.empty());
    }

    listener.messages.clear();
    service.set_release(Json{{"update_available", "yes"}});  // only a real true offers
    steps->check_for_updates(manual);
    loop.run_ready();
    EXPECT_EQ(state.status_text, "当前已是最新版本");
    // A manual check reports "already up to date" in a box; an automatic one stays silent. Neither
    // case asks a question.
    EXPECT_EQ(listener.messages.size(), manual ? 1u : 0u);
    EXPECT_TRUE(listener.questions.empty());
  }
}

// The user declines. The offer is marked forced and has no release notes, so the question gains
// the forced line and a default notes sentence.
TEST_F(Steps, OfferWordingAndDecliningAForcedRelease) {
  listener.confirm_answer = false;
  Json forced = release();
  forced["forced"] = true;
  forced.erase("release_notes");
  service.set_release(forced);

  steps->check_for_updates(false);
  loop.run_ready();

  ASSERT_EQ(listener.questions.size(), 1u);
  EXPECT_EQ(listener.questions[0],
            "发现新版本\n发现必须安装的重要更新。\n\n发现新版本 V1.6.0\n\n该版本包含功能改进和问题修复。\n\n"
            "是否现在下载并安装？");
  // Declining starts no download and leaves no download marked as running.
  EXPECT_EQ(downloads(), 0u);
  EXPECT_FALSE(steps->download_running());

  // An ordinary offer with notes: the question shows the notes in place of the default sentence
  // and has no forced line.
  service.set_release(release());
  steps->check_for_updates(true);
  loop.run_ready();
  EXPECT_EQ(listener.questions[1], "发现新版本\n发现新版本 V1.6.0\n\n修复若干问题\n\n是否现在下载并安装？");
}

// The listener's default answer accepts the offer. The package is downloaded and verified, the
// updater is started with the package path as its third argument, and the exit happens later on
// the manual clock.
TEST_F(Steps, AcceptedOfferDownloadsHandsOverAndExitsLater) {
  service.set_release(release());
  service.set_package(kPackage);

  steps->check_for_updates(true);
  loop.run_ready();

  EXPECT_EQ(listener.statuses,
            (std::vector<std::string>{"正在检查更新……", "正在下载并校验更新包……", "正在下载更新：49%",
                                      "正在下载更新：99%", "正在下载更新：100%", "更新器已启动，正在退出主程序……"}));
  ASSERT_EQ(spawner.started.size(), 1u);
  EXPECT_EQ(spawner.started[0].argv[0], path_text(bin / program_file_name("TavrineUpdater")));
  EXPECT_EQ(spawner.started[0].argv[2], path_text(dir / "updates" / "tavrine-1.6.0.zip"));
  // The exit is scheduled 300 ticks after the handover: 299 ticks leave the program running and
  // the 300th tick fires the exit.
  loop.advance(299);
  EXPECT_EQ(exits, 0);
  loop.advance(1);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(listener.messages.empty());
}

TEST_F(Steps, FailedDownloadShowsTheReasonAndAllowsAnotherTry) {
  // Only the digest is wrong, so the whole package downloads before verification fails. That is
  // why the status still shows the last progress text.
  Json bad = release();
  bad["sha256"] = sha256_hex("something else");
  service.set_package(kPackage);

  steps->download_update(bad);
  loop.run_ready();

  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0].title, "更新失败");
  EXPECT_EQ(listener.messages[0].text, "更新包 SHA256 校验失败");
  EXPECT_TRUE(listener.messages[0].error);
  EXPECT_EQ(state.status_text, "正在下载更新：100%");  // the last text stays
  EXPECT_FALSE(steps->download_running());
  EXPECT_TRUE(spawner.started.empty());

  // The failure cleared the running flag, so a new attempt is accepted. `advance(300)` both
  // delivers the posted results and reaches the delayed exit.
  steps->download_update(release());
  loop.advance(300);
  EXPECT_EQ(spawner.started.size(), 1u);
  EXPECT_EQ(exits, 1);
}

// The first job is queued and never run, so the second call finds a download in progress. It shows
// a box and queues nothing.
TEST_F(Steps, OnlyOneDownloadAtATime) {
  defer = true;
  service.set_package(kPackage);
  steps->download_update(release());
  steps->download_update(release());

  ASSERT_EQ(deferred.size(), 1u);
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0].text, "已有更新正在下载，请等待当前下载完成。");

  // Running the one queued job and then advancing past the exit delay completes exactly one
  // download.
  deferred[0]();
  loop.advance(300);
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(exits, 1);
}

// Without the updater file the handover fails with an error box. No exit is scheduled, even 1000
// ticks later, well past the 300-tick delay.
TEST_F(Steps, MissingUpdaterKeepsTheProgramRunning) {
  fs::remove(bin / program_file_name("TavrineUpdater"));
  service.set_package(kPackage);
  steps->download_update(release());
  loop.advance(1000);

  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0].title, "更新失败");
  EXPECT_EQ(listener.messages[0].text, "更新器缺失，请重新下载完整软件包");
  EXPECT_EQ(exits, 0);
  EXPECT_FALSE(steps->download_running());
}

// The job finishes and posts its results, but the steps are destroyed before the loop runs them.
// The posted work must change nothing, so only the status set when the check started remains.
TEST_F(Steps, ResultsArrivingAfterTheStepsAreGoneAreDropped) {
  defer = true;
  steps->check_for_updates(true);
  ASSERT_EQ(deferred.size(), 1u);
  deferred[0]();  // finishes after the owner went away
  steps.reset();
  loop.run_ready();
  EXPECT_EQ(listener.statuses, std::vector<std::string>{"正在检查更新……"});
}

// Runs posted work until `done` holds; the App's check runs on a real thread.
template <class Pred>
bool pump_until(ManualEventLoop& loop, Pred done) {
  // Twenty seconds of real time bounds the wait, so a check that never finishes fails the test
  // instead of hanging it. The 5 ms sleep gives the worker thread time between polls.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    loop.run_ready();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The automatic check fires 2500 ticks after start and not one tick earlier. Another 10000 ticks
// bring no second request, so it runs only once.
TEST(AppUpdateCheck, RunsOnceAutomaticallyAfterStartWithTheConfiguredService) {
  FixtureUpdateServer service;
  AppFixture f;
  // Points the app at the fixture server through its settings file, read when the fixture starts.
  write_json(f.config.settings_home / "launcher_settings.json", Json{{"update_base_url", service.base_url()}});
  f.start();

  f.loop.advance(2499);
  EXPECT_TRUE(service.requests().empty());
  f.loop.advance(1);
  // The App's check runs on a real thread, so the test polls until its result has been posted and
  // delivered.
  ASSERT_TRUE(pump_until(f.loop, [&] { return f.app->state().status_text == "当前已是最新版本"; }));
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(f.listener.messages.empty());

  f.loop.advance(10000);
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST(AppUpdateCheck, WithoutAServiceTheCheckFailsQuietly) {
  // A build with a default service would contact it, so this case only runs when that default URL
  // is empty.
  if (!default_update_base_url().empty()) GTEST_SKIP() << "this build names an update service";
  AppFixture f;
  f.start();
  f.loop.advance(2500);
  f.loop.run_ready();
  EXPECT_EQ(f.app->state().status_text, "暂时无法连接更新服务器");
  EXPECT_FALSE(f.app->state().update_check_running);
  EXPECT_TRUE(f.listener.messages.empty());

  // A manual retry of the same failing check must now show a box.
  f.app->check_for_updates(true);
  f.loop.run_ready();
  ASSERT_EQ(f.listener.messages.size(), 1u);
  EXPECT_EQ(f.listener.messages[0].title, "检查更新失败");
}

}  // namespace
}  // namespace tav::testing
