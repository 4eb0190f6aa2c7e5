/*
 * Tests how reports linked to a job are placed into that job's video slots, and how the job's
 * download status follows them. The fixture's report() records each video and runs the loop turn,
 * so slot fields and job counters can be read right after each call. linked() builds such a report
 * and record() finds a stored video by its address tail. Most jobs here are made without auto
 * download, so slotting can be checked without any download starting.
 */
#include <gtest/gtest.h>

#include "tests/unit/videos/video_fixture.h"

namespace tav::testing {
namespace {

// Mapping and download decisions only: the job's downloads go to an address nobody serves.
struct MappingTest : ::testing::Test {
  VideoFixture f;
  // Counts reports so each linked video gets its own address, v1, v2, and so on; record() takes
  // that same tail.
  int n = 0;

  // Reports one video for `job` and returns the newest record, which the library keeps first. A
  // null `order` leaves source_order out of the report entirely.
  Json& linked(const std::string& job, Json order = nullptr, bool free = true, const std::string& account = "acc_1") {
    Json r = {{"account_id", account},
              {"url", "http://127.0.0.1:9/v" + std::to_string(++n)},
              {"job_id", job},
              {"watermark_free", free}};
    if (!order.is_null()) r["source_order"] = order;
    f.report(r);
    return f.videos()[0];
  }
  // Searches by address because slotting moves records around. Throws when no record has that
  // tail, so a test fails loudly instead of reading a default.
  Json& record(const std::string& url_tail) {
    for (auto& v : f.videos()) {
      if (v["url"] == "http://127.0.0.1:9/" + url_tail) return v;
    }
    throw std::runtime_error(url_tail);
  }
};

TEST_F(MappingTest, SourceOrderDecidesTheSlot) {
  f.add_job("job_a", "acc_1", VideoFixture::slots(2), false);
  // With only one video, order 2 still lands in slot 1: slots are filled by rank among the arrived
  // videos, not by the order value itself.
  linked("job_a", 2);
  EXPECT_EQ(record("v1")["segment_label"], "1-1");
  linked("job_a", 1);
  // The later arrival with order 1 takes slot 1 and pushes the first to slot 2.
  EXPECT_EQ(record("v2")["segment_label"], "1-1");
  EXPECT_EQ(record("v2")["global_segment"], 1);
  EXPECT_EQ(record("v1")["segment_label"], "1-2");
  EXPECT_EQ(record("v1")["episode_segment"], 2);
  // The moved record takes its scene, episode segment and title (group plus label) from slot 2's
  // definition.
  EXPECT_EQ(record("v1")["scene"], "场景2");
  EXPECT_EQ(record("v1")["title"], "第一组 · 1-2");
  EXPECT_EQ(record("v1")["mapping_status"], "已按清单编号");
  EXPECT_EQ(f.download_status("job_a"), "已编号，等待手动下载");
}

TEST_F(MappingTest, UnorderedVideosComeAfterOrderedOnesInArrivalOrder) {
  f.add_job("job_a", "acc_1", VideoFixture::slots(4), false);
  linked("job_a");              // v1: no order, arrival 1
  linked("job_a", "abc");       // v2: unreadable, arrival 2
  linked("job_a", 7);           // v3
  linked("job_a", 1000000001);  // v4: ordered, but beyond the default
  // Expected ranking: v3 by its order, then v1 and v2 in arrival order, then v4.
  EXPECT_EQ(record("v3")["global_segment"], 1);
  EXPECT_EQ(record("v1")["global_segment"], 2);
  EXPECT_EQ(record("v2")["global_segment"], 3);
  EXPECT_EQ(record("v4")["global_segment"], 4);
}

TEST_F(MappingTest, WaitingTextsAndOverflow) {
  f.add_job("job_a", "acc_1", VideoFixture::slots(3), false);
  linked("job_a");
  linked("job_a");
  // Two of three slots are filled, so the waiting text shows captured over expected.
  EXPECT_EQ(f.download_status("job_a"), "等待视频 2/3");
  EXPECT_EQ((*f.job("job_a"))["captured_video_count"], 2);
  linked("job_a");
  linked("job_a");
  // A fourth video on three slots gets an overflow mapping status and no slot fields, and it is
  // not counted: captured_video_count stays at 3.
  EXPECT_EQ(record("v4")["mapping_status"], "超出调用清单数量");
  EXPECT_FALSE(record("v4").contains("segment_label"));
  EXPECT_EQ((*f.job("job_a"))["captured_video_count"], 3);
  // Every slot is filled and auto_download is false, so the job waits for a manual download.
  EXPECT_EQ(f.download_status("job_a"), "已编号，等待手动下载");
}

TEST_F(MappingTest, JobWithoutSlotsOnlyCounts) {
  Json& job = f.add_job("job_a", "acc_1", Json::array(), true);
  // Set by hand because an empty slot list would give a segment_count of 0.
  job["segment_count"] = 4;
  for (int i = 1; i <= 6; ++i) {
    linked("job_a");
    // Without slots nothing is mapped, and the waiting text keeps counting past segment_count,
    // e.g. 5/4 and 6/4.
    EXPECT_EQ(f.download_status("job_a"), "等待视频 " + std::to_string(i) + "/4");
  }
  EXPECT_EQ((*f.job("job_a"))["captured_video_count"], 6);
  // Even with auto_download true, a job without slots starts no download.
  EXPECT_FALSE(f.library->job_downloading("job_a"));
  // Without segment_count, the expected count reads as 0.
  f.job("job_a")->erase("segment_count");
  linked("job_a");
  EXPECT_EQ(f.download_status("job_a"), "等待视频 7/0");
}

TEST_F(MappingTest, SlotsWithoutNumbersOrLabels) {
  // The slots are an empty object, one with global_segment 0 and a text episode, and a bare
  // number; all three still take videos in order.
  f.add_job("job_a", "acc_1", Json::array({Json::object(), Json{{"global_segment", 0}, {"episode", "2"}}, 5}), false);
  linked("job_a", 1);
  linked("job_a", 2);
  linked("job_a", 3);
  // A slot without a label gets a name built from its 1-based position. Global_segment 0 likewise
  // becomes the position 2, and the text episode "2" is read as the number 2.
  EXPECT_EQ(record("v1")["segment_label"], "视频1");
  EXPECT_EQ(record("v2")["global_segment"], 2);
  EXPECT_EQ(record("v2")["episode"], 2);
  EXPECT_EQ(record("v3")["segment_label"], "视频3");
  // A missing scene reads as empty text.
  EXPECT_EQ(record("v3")["scene"], "");
}

TEST_F(MappingTest, UnconfirmedAddressPausesUntilConfirmed) {
  f.add_job("job_a", "acc_1", VideoFixture::slots(2), true);
  linked("job_a", 1);
  // The second video arrives with watermark_free false, so its address is unconfirmed.
  linked("job_a", 2, false);
  EXPECT_EQ(f.download_status("job_a"), "已暂停：存在未确认的无水印地址");
  EXPECT_EQ((*f.job("job_a"))["message"], "视频已到齐，但存在未确认的无水印地址，没有自动下载");
  EXPECT_FALSE(f.library->job_downloading("job_a"));

  // The extension re-reports the second address as confirmed: the download starts at once.
  f.report(Json{{"account_id", "acc_1"},
                {"url", "http://127.0.0.1:9/v2"},
                {"job_id", "job_a"},
                {"watermark_free", true},
                {"source_order", 2}});
  // Re-reporting the same address updates the existing record and re-checks the job. The download
  // starts at once, and its status is in the stored jobs file within the same turn.
  EXPECT_TRUE(f.library->job_downloading("job_a"));
  EXPECT_EQ(f.download_status("job_a"), "下载中");
  EXPECT_EQ(f.stored_jobs()[0]["download_status"], "下载中");
  // Downloads from the unserved address fail. After three tries (with the fixture's 20 ms retry
  // delay), the job pauses with a text naming slot 1-1 and the retry count, followed by the error.
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(f.download_status("job_a").rfind("已暂停：1-1 连续重试 3 次失败：", 0), 0u) << f.download_status("job_a");
}

TEST_F(MappingTest, FinishedOrRunningDownloadsAreNotStartedAgain) {
  f.add_job("job_a", "acc_1", VideoFixture::slots(1), true);
  (*f.job("job_a"))["download_status"] = "已完成";
  // A job already marked finished is not restarted when its last slot fills.
  linked("job_a", 1);
  EXPECT_FALSE(f.library->job_downloading("job_a"));
  EXPECT_EQ(f.download_status("job_a"), "已完成");

  // A job that was downloading when the program ended keeps that state and is not restarted.
  f.add_job("job_b", "acc_1", VideoFixture::slots(1), true);
  (*f.job("job_b"))["download_status"] = "下载中";
  linked("job_b", 1);
  // No download is running, yet the stored status is left as it was.
  EXPECT_FALSE(f.library->job_downloading("job_b"));
  EXPECT_EQ(f.download_status("job_b"), "下载中");
}

}  // namespace
}  // namespace tav::testing
