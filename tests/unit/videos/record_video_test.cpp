/*
 * Tests the recording of single video reports: which reports are dropped, how a report creates or
 * updates a record keyed by account and address, the cap on list length, links to jobs of the same
 * account, and when the stores reach disk. Reports pass through parse_video_report and then
 * VideoLibrary::record_video. Writes wait for the end of the loop turn, so tests use the fixture's
 * report(), which runs the turn, or call record_video directly to observe the delay.
 */
#include <gtest/gtest.h>

#include "tests/unit/videos/video_fixture.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// Smallest accepted shape: only account and address, with no job.
Json report(const std::string& account, const std::string& url) { return Json{{"account_id", account}, {"url", url}}; }

TEST(RecordVideo, IgnoresReportsItCannotPlace) {
  VideoFixture f;
  // Each entry breaks one rule: it is not an object, has no account or an empty one, names an
  // unknown account, uses a scheme other than lower-case http or https, has an empty address, or
  // has a field of the wrong type.
  const Json ignored[] = {
      Json::array({1, 2}),
      "https://v.example/a.mp4",
      Json{{"url", "https://v.example/a.mp4"}},
      report("", "https://v.example/a.mp4"),
      report("acc_missing", "https://v.example/a.mp4"),
      report("acc_1", "ftp://v.example/a.mp4"),
      report("acc_1", "HTTPS://v.example/a.mp4"),
      report("acc_1", "Http://v.example/a.mp4"),
      report("acc_1", "javascript:alert(1)"),
      report("acc_1", ""),
      Json{{"account_id", "acc_1"}, {"url", 42}},
      Json{{"account_id", Json::array({"acc_1"})}, {"url", "https://v.example/a.mp4"}},
  };
  // Dropped reports leave no record, no file and no status message.
  for (const auto& r : ignored) f.report(r);
  EXPECT_TRUE(f.videos().empty());
  EXPECT_FALSE(fs::exists(f.data.videos_file()));
  EXPECT_TRUE(f.listener.statuses.empty());
}

TEST(RecordVideo, StoresOneRecordPerAccountAndAddress) {
  VideoFixture f;
  f.clock.set_local("2026-03-04 08:00:00");
  // The spaces around the address are trimmed, and unknown fields such as extra are not kept.
  f.report(Json{{"account_id", "acc_1"},
                {"url", "  https://v.example/a.mp4 "},
                {"title", "第一版"},
                {"vid", "v1"},
                {"poster_url", "https://v.example/a.jpg"},
                {"source_order", 2},
                {"extra", "ignored"}});
  f.report(report("acc_1", "https://v.example/b.mp4"));
  f.clock.set_local("2026-03-05 09:30:00");
  // The same account and address a day later updates the record in place instead of adding one.
  f.report(Json{{"account_id", "acc_1"},
                {"url", "https://v.example/a.mp4"},
                {"topic_title", "话题"},
                {"source", "site"},
                {"watermark_free", "yes"},
                {"source_order", "3"}});
  f.report(report("acc_2", "https://v.example/a.mp4"));

  ASSERT_EQ(f.videos().size(), 3u);
  // Newest first; the re-reported record keeps its place and its first time.
  EXPECT_EQ(f.videos()[0]["account_id"], "acc_2");
  EXPECT_EQ(f.videos()[1]["url"], "https://v.example/b.mp4");
  const Json& a = f.videos()[2];
  EXPECT_EQ(a["created_at"], "2026-03-04 08:00:00");
  // On update, topic_title is taken over title. The vid and poster_url fields, missing from the
  // second report, become empty, so the newest report's fields replace the old ones while
  // created_at is kept.
  EXPECT_EQ(a["title"], "话题");
  EXPECT_EQ(a["vid"], "");
  EXPECT_EQ(a["poster_url"], "");
  EXPECT_EQ(a["source"], "site");
  // The text "yes" reads as true, and the source_order text "3" is stored as it came.
  EXPECT_EQ(a["watermark_free"], true);
  EXPECT_EQ(a["source_order"], "3");
  // account_name is taken from the registry, not from the report.
  EXPECT_EQ(a["account_name"], "甲");
  EXPECT_FALSE(a.contains("extra"));
  EXPECT_FALSE(a.contains("job_id"));
  EXPECT_TRUE(std::string(a["id"]).rfind("video_", 0) == 0);
  EXPECT_EQ(f.stored_videos(), f.videos());
  // The status names the account of the last report, acc_2.
  EXPECT_EQ(f.listener.statuses.back(), "已记录 乙 的新视频");
}

TEST(RecordVideo, TitleAndFlagReadings) {
  VideoFixture f;
  // One row per case: the raw title and watermark_free values, with the stored title and flag
  // expected from them.
  struct Case {
    Json title;
    Json watermark;
    std::string expected_title;
    bool expected_free;
  } cases[] = {
      {nullptr, nullptr, "豆包生成视频", false},
      {std::string(200, 'x'), true, std::string(180, 'x'), true},
      {"", "是", "豆包生成视频", true},
      {123, "YES ", "123", true},
      {Json::array({"a"}), "no", "[\"a\"]", false},
      {false, 0, "豆包生成视频", false},
      {"   ", "1", "豆包生成视频", true},
  };
  // A missing, empty, blank or false title takes the default, other non-text titles are dumped as
  // JSON, and long ones are cut to 180. The flag reads true for true, "是", "1" and "YES " (case
  // and trailing space ignored), and false for null, "no" and 0.
  int n = 0;
  for (const auto& c : cases) {
    // A fresh address each time makes each case the new first record.
    Json r = report("acc_1", "https://v.example/" + std::to_string(n++));
    r["title"] = c.title;
    r["watermark_free"] = c.watermark;
    f.report(r);
    EXPECT_EQ(f.videos()[0]["title"], c.expected_title) << c.title.dump();
    EXPECT_EQ(f.videos()[0]["watermark_free"], c.expected_free) << c.watermark.dump();
  }
  // Titles are cut by characters.
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "视";
  f.report(Json{{"account_id", "acc_1"}, {"url", "https://v.example/cn"}, {"title", long_title}});
  // 180 characters of three bytes each make 540 bytes, so the cut does not split a character.
  EXPECT_EQ(std::string(f.videos()[0]["title"]).size(), 180u * 3);
}

TEST(RecordVideo, KeepsTheNewestTenThousand) {
  VideoFixture f;
  // Fills the list to the cap straight through the seam, without saving.
  for (int i = 0; i < 10000; ++i) {
    f.videos().push_back(Json{{"id", "video_old_" + std::to_string(i)},
                              {"account_id", "acc_1"},
                              {"url", "https://v.example/old/" + std::to_string(i)}});
  }
  f.report(report("acc_1", "https://v.example/new"));
  ASSERT_EQ(f.videos().size(), 10000u);
  EXPECT_EQ(f.videos()[0]["url"], "https://v.example/new");
  // The new record pushed out the oldest, video_old_9999, so the last is now video_old_9998.
  EXPECT_EQ(f.videos()[9999]["id"], "video_old_9998");
  // A re-report of a stored address adds nothing.
  f.report(report("acc_1", "https://v.example/old/5"));
  EXPECT_EQ(f.videos().size(), 10000u);
  // A re-report does not move a record: video_old_5 stays at index 6, behind the new record and
  // video_old_0 to video_old_4.
  EXPECT_EQ(f.videos()[6]["id"], "video_old_5");
}

TEST(RecordVideo, LinksJobsOfTheSameAccountWithArrivalNumbers) {
  VideoFixture f;
  f.add_job("job_a", "acc_1", VideoFixture::slots(5));
  f.add_job("job_b", "acc_2", VideoFixture::slots(1));
  std::vector<std::string> linked;
  // The callback gets the job id each time a report links to a job.
  f.library->set_on_job_video([&](const std::string& id) { linked.push_back(id); });

  for (int i = 1; i <= 3; ++i) {
    Json r = report("acc_1", "https://v.example/" + std::to_string(i));
    r["job_id"] = "job_a";
    f.report(r);
  }
  Json again = report("acc_1", "https://v.example/1");
  again["job_id"] = "job_a";
  // This re-report calls the callback a fourth time, but address 1 keeps capture_sequence 1 and
  // the count does not rise.
  f.report(again);
  // Another account's job is not linked; a report without job keeps the earlier link.
  Json foreign = report("acc_1", "https://v.example/foreign");
  foreign["job_id"] = "job_b";
  f.report(foreign);
  f.report(report("acc_1", "https://v.example/2"));

  auto find = [&](const std::string& url) -> Json& {
    for (auto& v : f.videos()) {
      if (v["url"] == url) return v;
    }
    throw std::runtime_error(url);
  };
  EXPECT_EQ(find("https://v.example/1")["capture_sequence"], 1);
  EXPECT_EQ(find("https://v.example/2")["capture_sequence"], 2);
  EXPECT_EQ(find("https://v.example/3")["capture_sequence"], 3);
  EXPECT_EQ(find("https://v.example/2")["job_id"], "job_a");
  // Linked records copy the batch, project name and group from the job.
  EXPECT_EQ(find("https://v.example/3")["batch_id"], "project_1767225600_abcdef");
  EXPECT_EQ(find("https://v.example/3")["project_name"], "My:Project");
  EXPECT_EQ(find("https://v.example/3")["group"], "第一组");
  EXPECT_FALSE(find("https://v.example/foreign").contains("job_id"));
  EXPECT_EQ(linked, (std::vector<std::string>{"job_a", "job_a", "job_a", "job_a"}));
  // captured_video_count counts the distinct linked records: 3.
  EXPECT_EQ((*f.job("job_a"))["captured_video_count"], 3);
  EXPECT_EQ(f.stored_jobs()[0]["captured_video_count"], 3);

  // A stored record that joins the job later becomes its newest arrival, not its first.
  Json late = report("acc_1", "https://v.example/foreign");
  late["job_id"] = "job_a";
  f.report(late);
  // The record joins after the job's three videos, so it gets sequence 4.
  EXPECT_EQ(find("https://v.example/foreign")["capture_sequence"], 4);
}

TEST(RecordVideo, WritesTheStoresOncePerTurn) {
  VideoFixture f;
  f.add_job("job_a", "acc_1", VideoFixture::slots(3));
  for (int i = 0; i < 5; ++i) {
    Json r = report("acc_1", "https://v.example/" + std::to_string(i));
    r["job_id"] = "job_a";
    // Direct record_video calls only queue the writes, so nothing is on disk until run_ready.
    f.library->record_video(parse_video_report(r));
  }
  EXPECT_FALSE(fs::exists(f.data.videos_file()));
  f.loop.run_ready();
  EXPECT_EQ(f.stored_videos().size(), 5u);
  // Five videos on three slots: the count stops at the slot count.
  EXPECT_EQ(f.stored_jobs()[0]["captured_video_count"], 3);
}

TEST(RecordVideo, AFailedWriteKeepsTheRecordForTheNextSave) {
  VideoFixture f;
  // A folder where the file should be makes the write fail.
  fs::create_directories(f.data.videos_file());
  f.report(report("acc_1", "https://v.example/a"));
  EXPECT_EQ(f.videos().size(), 1u);
  // A failed write shows in the status and in diagnostics, and the record stays in memory.
  EXPECT_NE(f.listener.statuses.back().find("视频记录保存失败"), std::string::npos);
  EXPECT_TRUE(f.diagnostics.has("saving videos.json", "videos.json")) << "the system's own text, for support";
  fs::remove(f.data.videos_file());
  // The next save writes both records, including the one that failed before.
  f.report(report("acc_1", "https://v.example/b"));
  EXPECT_EQ(f.stored_videos().size(), 2u);
}

TEST(RecordVideo, UnsavedRecordsReachTheDiskWhenTheLibraryCloses) {
  VideoFixture f;
  f.library->record_video(parse_video_report(report("acc_1", "https://v.example/a")));
  // Destroying the library writes pending records without a loop turn.
  f.library.reset();
  EXPECT_EQ(f.stored_videos().size(), 1u);
}

}  // namespace
}  // namespace tav::testing
