// Video reports answered 200 before the UI thread records them: the journal in the data root
// carries them over an end of the program that never recorded them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "common/http_client.h"
#include "common/paths.h"
#include "desk/videos/video_journal.h"
#include "tests/support/app_fixture.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// Adds the app's automation key and posts to the app's own server on loopback with no proxy. The
// loop is not advanced, so the report is answered but not yet recorded.
HttpResponse post_video(App& app, const Json& report) {
  Json body = report;
  body["key"] = app.state().automation_key;
  HttpOptions options;
  options.no_proxy = true;
  return http_post("http://127.0.0.1:" + std::to_string(app.server_port()) + "/video", compact_json(body), options);
}

fs::path journal_file(const AppFixture& f) { return f.data_root() / VIDEO_JOURNAL_FILE; }

// Reads videos.json from disk, not the records in memory, so only what was written shows; an
// absent file reads as an empty array.
std::vector<std::string> stored_urls(const AppFixture& f) {
  std::vector<std::string> urls;
  for (const auto& record : read_json(f.data_root() / "videos.json", Json::array())) {
    urls.push_back(text_or_empty(member(record, "url")));
  }
  return urls;
}

TEST(VideoJournal, AReportAnsweredButNeverRecordedIsRecordedAtTheNextStart) {
  AppFixture first;
  App& app = first.start();
  const std::string account = testing::AppSeam::accounts(app).create_account("甲")["id"];
  const HttpResponse r =
      post_video(app, Json{{"account_id", account}, {"url", "https://v.example/1.mp4"}, {"title", "刚生成"}});
  ASSERT_EQ(r.status, 200);
  // One queued event means the report waits for the pump.
  ASSERT_EQ(app.video_events().size(), 1u);
  // The program ends before the video pump's turn; nothing it wrote holds the report.
  first.app.reset();
  EXPECT_TRUE(stored_urls(first).empty());
  EXPECT_FALSE(read_file(journal_file(first)).find("\"key\"") != std::string::npos) << "the key is not stored";

  AppFixture second;
  // The same config points the second App at the first one's data root, which is why
  // stored_urls(first) reads what it writes.
  second.config = first.config;
  App& again = second.start();
  ASSERT_EQ(testing::AppSeam::videos(again).records().size(), 1u);
  EXPECT_EQ(testing::AppSeam::videos(again).records()[0]["title"], "刚生成");
  EXPECT_EQ(stored_urls(first), std::vector<std::string>{"https://v.example/1.mp4"});
  EXPECT_FALSE(fs::exists(journal_file(first))) << "cleared once videos.json holds it";
}

TEST(VideoJournal, EmptiedOnlyOnceVideosJsonHoldsTheReports) {
  AppFixture f;
  App& app = f.start();
  const std::string account = testing::AppSeam::accounts(app).create_account("甲")["id"];
  ASSERT_EQ(post_video(app, Json{{"account_id", account}, {"url", "https://v.example/1.mp4"}}).status, 200);
  // acc_nobody has no account: the pump drops this report, yet it still clears the journal.
  ASSERT_EQ(post_video(app, Json{{"account_id", "acc_nobody"}, {"url", "https://v.example/2.mp4"}}).status, 200);
  EXPECT_NE(read_file(journal_file(f)).find("https://v.example/2.mp4"), std::string::npos);
  f.loop.advance(App::kVideoPumpMs);
  EXPECT_EQ(stored_urls(f), std::vector<std::string>{"https://v.example/1.mp4"});
  EXPECT_FALSE(fs::exists(journal_file(f))) << "an ignored report is done with too";

  // videos.json cannot be replaced while a folder holds its name: the journal keeps the report.
  fs::remove(f.data_root() / "videos.json");
  // A folder named videos.json makes the write fail: the records in memory gain the report, but
  // the journal keeps it.
  fs::create_directories(f.data_root() / "videos.json" / "in the way");
  ASSERT_EQ(post_video(app, Json{{"account_id", account}, {"url", "https://v.example/3.mp4"}}).status, 200);
  f.loop.advance(App::kVideoPumpMs);
  EXPECT_EQ(testing::AppSeam::videos(app).records().size(), 2u);
  EXPECT_NE(read_file(journal_file(f)).find("https://v.example/3.mp4"), std::string::npos);

  // With the folder gone, the next turn writes both records, newest first, and clears the journal
  // even though no new report came.
  fs::remove_all(f.data_root() / "videos.json");
  f.loop.advance(App::kVideoPumpMs);
  EXPECT_EQ(stored_urls(f), (std::vector<std::string>{"https://v.example/3.mp4", "https://v.example/1.mp4"}));
  EXPECT_FALSE(fs::exists(journal_file(f)));
}

TEST(VideoJournal, ReplayingWhatVideosJsonAlreadyHoldsChangesNothing) {
  AppFixture f;
  fs::create_directories(f.data_root());
  // Seeds acc_1 so the replayed report belongs to an existing account.
  write_file(f.data_root() / "accounts.json", R"([{"id":"acc_1","name":"甲","created_at":"2026-01-01 08:00:00"}])");
  write_file(
      f.data_root() / "videos.json",
      R"([{"id":"video_1","account_id":"acc_1","created_at":"2026-01-01 09:00:00","url":"https://v.example/1.mp4","title":"旧"}])");
  // A crash after videos.json was written and before the journal was cleared, the last line
  // cut short by the same crash.
  write_file(journal_file(f),
             "{\"account_id\":\"acc_1\",\"url\":\"https://v.example/1.mp4\",\"title\":\"新\"}\n"
             "{\"account_id\":\"acc_1\",\"url\":\"https://v.ex");
  // Starting replays the journal: the whole first line merges into video_1, which keeps its id and
  // created_at but takes the new title; the cut line is skipped.
  App& app = f.start();
  ASSERT_EQ(testing::AppSeam::videos(app).records().size(), 1u) << "records merge by account and address";
  EXPECT_EQ(testing::AppSeam::videos(app).records()[0]["id"], "video_1");
  EXPECT_EQ(testing::AppSeam::videos(app).records()[0]["created_at"], "2026-01-01 09:00:00");
  EXPECT_EQ(testing::AppSeam::videos(app).records()[0]["title"], "新");
  EXPECT_FALSE(fs::exists(journal_file(f)));
}

fs::path rejected_file(const AppFixture& f) { return f.data_root() / REJECTED_VIDEOS_FILE; }

std::vector<Json> rejected_lines(const AppFixture& f) {
  std::vector<Json> lines;
  std::istringstream in(read_file(rejected_file(f)));
  // Each line of the file is parsed as its own JSON value.
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Records through the library, except the addresses in `failing`, whose recording throws as a
// record the library cannot take would.
void fail_recording(App& app, std::set<std::string> failing) {
  // The handler holds app by reference, so it must not outlive the App; failing is moved into the
  // closure.
  app.set_video_handler([&app, failing = std::move(failing)](const VideoReport& report) {
    if (failing.count(report.url)) throw std::runtime_error("[json.exception.type_error.302] type must be string");
    testing::AppSeam::videos(app).record_video(report);
  });
}

TEST(RejectedVideos, AReportThatCannotBeRecordedIsKeptWithItsReason) {
  AppFixture f;
  App& app = f.start();
  const std::string account = testing::AppSeam::accounts(app).create_account("甲")["id"];
  fail_recording(app, {"https://v.example/2.mp4"});
  ASSERT_EQ(post_video(app, Json{{"account_id", account}, {"url", "https://v.example/1.mp4"}}).status, 200);
  ASSERT_EQ(
      post_video(app, Json{{"account_id", account}, {"url", "https://v.example/2.mp4"}, {"title", "第二条"}}).status,
      200);
  f.loop.advance(App::kVideoPumpMs);

  EXPECT_EQ(stored_urls(f), std::vector<std::string>{"https://v.example/1.mp4"}) << "the next report still counts";
  const auto lines = rejected_lines(f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["report"]["url"], "https://v.example/2.mp4");
  EXPECT_EQ(lines[0]["report"]["title"], "第二条");
  // reason is fixed text for the user, while detail carries the exception's message.
  EXPECT_EQ(lines[0]["reason"], "程序内部错误");
  EXPECT_EQ(lines[0]["detail"], "[json.exception.type_error.302] type must be string");
  // time comes from the fixture's clock, so it can be compared exactly.
  EXPECT_EQ(lines[0]["time"], f.clock.local_time_text());
  EXPECT_FALSE(fs::exists(journal_file(f))) << "cleared once the report is kept aside";
  EXPECT_TRUE(f.diagnostics.has("video pump", "type must be string"));
  // The last status shown to the user names the rejected file, so they can find the report.
  EXPECT_NE(f.listener.statuses.back().find(REJECTED_VIDEOS_FILE), std::string::npos) << f.listener.statuses.back();
}

TEST(RejectedVideos, AReplayedReportThatCannotBeRecordedIsKeptAsWell) {
  AppFixture f;
  fs::create_directories(f.data_root());
  write_file(journal_file(f), "{\"account_id\":\"acc_1\",\"url\":\"https://v.example/1.mp4\"}\n");
  // make() builds the App without starting it, so the failing handler is in place before start()
  // replays the journal.
  App& app = f.make();
  fail_recording(app, {"https://v.example/1.mp4"});
  app.start();
  const auto lines = rejected_lines(f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["report"]["account_id"], "acc_1");
  EXPECT_FALSE(fs::exists(journal_file(f)));
  // Failures in replay are logged under their own source, apart from the pump's.
  EXPECT_TRUE(f.diagnostics.has("video journal replay", "type must be string"));
}

TEST(RejectedVideos, AReportThatCannotBeKeptAsideEitherStaysInTheJournal) {
  AppFixture f;
  App& app = f.start();
  const std::string account = testing::AppSeam::accounts(app).create_account("甲")["id"];
  fail_recording(app, {"https://v.example/2.mp4"});
  // A folder inside the rejected file's path blocks writing it, so the failing report can be
  // neither recorded nor set aside.
  fs::create_directories(rejected_file(f) / "in the way");
  ASSERT_EQ(post_video(app, Json{{"account_id", account}, {"url", "https://v.example/2.mp4"}}).status, 200);
  f.loop.advance(App::kVideoPumpMs);
  // A later report is recorded normally in its own turn, but that turn must leave the first report
  // in the journal.
  ASSERT_EQ(post_video(app, Json{{"account_id", account}, {"url", "https://v.example/3.mp4"}}).status, 200);
  f.loop.advance(App::kVideoPumpMs);
  EXPECT_EQ(stored_urls(f), std::vector<std::string>{"https://v.example/3.mp4"});
  EXPECT_NE(read_file(journal_file(f)).find("https://v.example/2.mp4"), std::string::npos)
      << "a later turn must not clear it either";
  EXPECT_TRUE(f.diagnostics.has("video pump: writing rejected_videos.jsonl"));

  // The next start replays it; now it can be kept aside.
  f.app.reset();
  // Clearing the blocker lets the replay set the report aside this time.
  fs::remove_all(rejected_file(f));
  App& again = f.make();
  // The new App needs the failing handler again, because it starts with its own.
  fail_recording(again, {"https://v.example/2.mp4"});
  again.start();
  ASSERT_EQ(rejected_lines(f).size(), 1u);
  EXPECT_EQ(rejected_lines(f)[0]["report"]["url"], "https://v.example/2.mp4");
  EXPECT_FALSE(fs::exists(journal_file(f)));
}

}  // namespace
}  // namespace tav::testing
