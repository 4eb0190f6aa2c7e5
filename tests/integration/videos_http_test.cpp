/*
 * Drives the App's real HTTP server from a worker thread while the test thread runs the fake event
 * loop, with video bytes served by a local fixture server. Reports posted to /video are recorded
 * by one video pump turn. The test then lists them through /api/videos, has a save into a plain
 * file refused, and starts a save job. Its one download and one HTTP 403 are checked through
 * /api/status, the file on disk and the saved_at time in videos.json.
 */
#include <gtest/gtest.h>

#include <future>

#include "common/http_client.h"
#include "common/paths.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fixture_http_server.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// A started App with its real server on loopback; the test thread is the UI thread.
struct VideosHttpTest : ::testing::Test {
  // Members are built in order, so the site server exists before f starts the App that app refers
  // to.
  FixtureHttpServer videos;  // the "site" the videos come from
  AppFixture f;
  App& app = f.start();

  std::string base() const { return "http://127.0.0.1:" + std::to_string(app.server_port()); }

  // Sends a request from another thread and runs the pumps until its answer is there.
  HttpResponse call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    // The request runs on a worker thread, because its answer needs the loop the test thread
    // advances: 100 ms of fake time per 5 ms of real waiting, so the clock moves on during every
    // call.
    HttpOptions options;
    options.headers = {{"Authorization", "Bearer " + app.state().control_token}, {"Content-Type", "application/json"}};
    options.no_proxy = true;
    const std::string url = base() + path;
    const std::string text = compact_json(body);
    auto answer = std::async(std::launch::async,
                             [=] { return method == "GET" ? http_get(url, options) : http_post(url, text, options); });
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) f.loop.advance(100);
    return answer.get();
  }

  // Posted on the test thread without advancing the loop, since /video answers before the UI
  // thread records. A failed ASSERT returns only from report, not from the test.
  void report(const Json& body) {
    Json with_key = body;
    with_key["key"] = app.state().automation_key;
    HttpOptions options;
    options.headers = {{"Content-Type", "application/json"}};
    options.no_proxy = true;
    const HttpResponse r = http_post(base() + "/video", compact_json(with_key), options);
    ASSERT_EQ(r.status, 200) << r.body;
  }
};

TEST_F(VideosHttpTest, ReportedVideosAreListedAndSavedThroughTheApi) {
  ASSERT_GT(app.server_port(), 0);
  const Json account = testing::AppSeam::accounts(app).create_account("甲");
  videos.serve("/one.webm", video_reply(2000, "video/webm"));
  videos.serve("/two", status_reply(403, "denied"));
  report(Json{{"account_id", account["id"]}, {"url", videos.url("/one.webm")}, {"title", "第一条"}});
  report(Json{{"account_id", account["id"]}, {"url", videos.url("/two")}, {"title", "第二条"}});
  // The unknown account's report is dropped, which leaves two records.
  report(Json{{"account_id", "acc_nobody"}, {"url", videos.url("/one.webm")}});
  f.loop.advance(App::kVideoPumpMs);
  ASSERT_EQ(testing::AppSeam::videos(app).records().size(), 2u);

  // On the GET route every member is text: "0" means one video, video_ids filters nothing.
  const HttpResponse listed = call("GET", "/api/videos?limit=0&video_ids=nothing");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json list = Json::parse(listed.body)["result"];
  EXPECT_EQ(list["count"], 1);
  // The single video listed is the second report, so the list puts the newest first.
  EXPECT_EQ(list["videos"][0]["title"], "第二条");

  write_file(f.home.path() / "plain-file", "x");
  const HttpResponse refused =
      call("POST", "/api/videos/save", Json{{"output_dir", path_text(f.home.path() / "plain-file")}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Json::parse(refused.body)["error"], "output_dir 不是文件夹");

  const fs::path out = f.home.path() / "codex" / "saves";
  f.loop.advance(60000);  // apart from the reports' time
  const std::string save_started = f.clock.local_time_text();
  const HttpResponse started =
      call("POST", "/api/videos/save", Json{{"output_dir", path_text(out)}, {"account", "甲"}});
  ASSERT_EQ(started.status, 200) << started.body;
  const Json job = Json::parse(started.body)["result"]["job"];
  EXPECT_EQ(job["status"], "running");
  EXPECT_EQ(job["total"], 2);
  const std::string id = job["id"];

  // The loop is advanced until the save job leaves "running".
  ASSERT_TRUE(
      run_until(f.loop, [&] { return testing::AppSeam::videos(app).save_jobs().at(id).at("status") != "running"; }));
  const std::string save_ended = f.clock.local_time_text();  // call() moves the clock on while it waits
  const Json status = Json::parse(call("GET", "/api/status").body)["result"];
  EXPECT_EQ(status["videos"], 2);
  EXPECT_EQ(status["saved_videos"], 1);
  ASSERT_EQ(status["download_jobs"].size(), 1u);
  const Json& done = status["download_jobs"][0];
  EXPECT_EQ(done["status"], "completed_with_errors");
  EXPECT_EQ(done["success"], 1);
  EXPECT_EQ(done["failed"], 1);
  EXPECT_EQ(done["errors"], Json::array({"甲：HTTP 403 Forbidden"}));
  // The saved name joins account, title, a number and the served extension; the video answered
  // with 403 leaves no file.
  EXPECT_EQ(read_file(out / u8_path("甲_第一条_2.webm")), fixture_bytes(2000));
  EXPECT_FALSE(fs::exists(out / u8_path("甲_第二条_1.mp4")));
  // Index 1 of videos.json is the first report, the one that was saved.
  const std::string saved_at = read_json(f.data_root() / "videos.json", Json())[1]["saved_at"];
  // saved_at must lie between the save's start and end on the fixture's clock, compared as text.
  EXPECT_LE(save_started, saved_at);
  EXPECT_LE(saved_at, save_ended);
}

}  // namespace
}  // namespace tav::testing
