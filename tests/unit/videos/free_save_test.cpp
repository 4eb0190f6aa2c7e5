/*
 * Tests saving stored video records without watermark, both through the library's save_selected
 * call and through the save_videos and list_videos actions of an action table. The fixture owns a
 * local HTTP server and a VideoFixture holding the library, accounts, clock, listener and event
 * loop, and it registers the video actions when built. Each test pushes records straight into the
 * fixture's video list, serves replies for their URLs and starts a save. It then runs the loop
 * until the listener's last status starts with the completion text, and checks files, records,
 * jobs and messages.
 */
#include <gtest/gtest.h>

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
#include "desk/core/action_table.h"
#include "desk/videos/video_actions.h"
#include "tests/support/fixture_http_server.h"
#include "tests/unit/videos/video_fixture.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// The server is declared before f, so it is destroyed after the fixture and its library, and
// accounts binds to f's registry.
struct FreeSaveTest : ::testing::Test {
  FixtureHttpServer server;
  VideoFixture f;
  AccountRegistry& accounts = f.accounts;
  ActionTable table;

  // Registering here lets every test reach save_videos and list_videos through table.envelope.
  FreeSaveTest() { register_video_actions(table, *f.library, accounts); }

  // Stores a record directly, newest first.
  Json& stored(const std::string& id, const std::string& account, const std::string& name, const std::string& url,
               const std::string& title, const std::string& created_at = "2026-01-01 08:00:00") {
    f.videos().push_back(Json{{"id", id},
                              {"account_id", account},
                              {"created_at", created_at},
                              {"account_name", name},
                              {"url", url},
                              {"title", title}});
    // The returned reference points into the video list, so a later stored call that grows the
    // list can leave it dangling; ListVideosFilters uses it before the next call.
    return f.videos().back();
  }
  bool save_finished() {
    // rfind with position 0 is a prefix test: the finished status carries counts after the fixed
    // text, for example "无水印保存完成：成功 2，失败 1".
    return !f.listener.statuses.empty() && f.listener.statuses.back().rfind("无水印保存完成", 0) == 0;
  }
};

TEST_F(FreeSaveTest, OneFailureAmongThreeIsReportedAndTheOthersAreSaved) {
  // A 100-byte HTML reply is still saved here, and the file keeps the .mov extension taken from
  // the URL.
  server.serve("/a.mov", video_reply(100, "text/html"));  // no type or size check here
  server.serve("/b.mp4", status_reply(500));
  // A URL path with no extension gives a .mp4 file.
  server.serve("/c", video_reply(3000));
  std::vector<Json> records = {stored("video_1", "acc_1", "甲", server.url("/a.mov"), "海边"),
                               stored("video_2", "acc_2", "乙", server.url("/b.mp4"), "山顶"),
                               stored("video_3", "acc_1", "甲", server.url("/c"), "海边")};
  // This folder does not exist yet; the save creates it.
  const fs::path folder = f.home.path() / "picked" / "new";
  f.library->save_selected(records, folder);
  // The starting status is set at once, before the loop runs any download.
  EXPECT_EQ(f.listener.statuses.back(), "正在无水印保存 3 个视频……");
  ASSERT_TRUE(run_until(f.loop, [&] { return save_finished(); }));

  EXPECT_EQ(f.listener.statuses.back(), "无水印保存完成：成功 2，失败 1");
  // Names are account name, title and the record's 1-based position in the list, so the third
  // record becomes 甲_海边_3.
  EXPECT_EQ(read_file(folder / u8_path("甲_海边_1.mov")), fixture_bytes(100));
  EXPECT_EQ(read_file(folder / u8_path("甲_海边_3.mp4")), fixture_bytes(3000));
  EXPECT_FALSE(fs::exists(folder / u8_path("乙_山顶_2.mp4")));
  // A failed download leaves neither the file nor its .part file.
  EXPECT_FALSE(fs::exists(folder / u8_path("乙_山顶_2.mp4.part")));
  EXPECT_EQ(f.videos()[0]["saved_at"], f.clock.local_time_text());
  // A free save stamps saved_at but writes no saved_path.
  EXPECT_FALSE(f.videos()[0].contains("saved_path"));
  EXPECT_FALSE(f.videos()[1].contains("saved_at"));
  // stored_videos reads what was persisted, so the stamp has reached storage and not only memory.
  EXPECT_TRUE(f.stored_videos()[2].contains("saved_at"));

  ASSERT_EQ(f.listener.messages.size(), 1u);
  EXPECT_EQ(f.listener.messages[0].title, "部分保存失败");
  EXPECT_EQ(f.listener.messages[0].kind, MessageKind::warning);
  // The single warning lists each failure as the account name and its HTTP status, followed by a
  // hint line.
  EXPECT_EQ(f.listener.messages[0].text,
            "乙：HTTP 500 Internal Server Error\n\n可双击记录，在所属账号浏览器中打开后使用Orlenta保存。");
  // Downloads are free saves with the same two headers.
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Referer"), "https://referer.example/");
}

TEST_F(FreeSaveTest, OneRecordGoesToTheChosenFile) {
  server.serve("/one", video_reply(10));
  std::vector<Json> records = {stored("video_1", "acc_1", "甲", server.url("/one"), "x")};
  const fs::path file = f.home.path() / "chosen.mp4";
  // With one record, the given path is used as the file name itself.
  f.library->save_selected(records, file);
  ASSERT_TRUE(run_until(f.loop, [&] { return save_finished(); }));
  EXPECT_EQ(read_file(file), fixture_bytes(10));
  EXPECT_TRUE(f.listener.messages.empty());
}

TEST_F(FreeSaveTest, SaveVideosRefusesBadRequests) {
  // Every case below is refused, so this URL is never fetched.
  stored("video_1", "acc_1", "甲", "http://127.0.0.1:9/x", "x");
  // A regular file where a folder is expected triggers the "not a folder" error.
  write_file(f.home.path() / "a-file", "x");
  struct Case {
    Json payload;
    std::string error;
  } cases[] = {
      {Json::object(), "必须提供 output_dir 保存目录"},
      {Json{{"output_dir", "   "}}, "必须提供 output_dir 保存目录"},
      {Json{{"output_dir", path_text(f.home.path() / "a-file")}}, "output_dir 不是文件夹"},
      {Json{{"output_dir", path_text(f.home.path() / "out")}, {"video_ids", Json::array({"video_9"})}},
       "没有找到符合条件的视频"},
      {Json{{"output_dir", path_text(f.home.path() / "out")}, {"account", "nobody"}}, "没有找到账号：nobody"},
  };
  for (const auto& c : cases) {
    const Json reply = table.envelope("save_videos", c.payload);
    EXPECT_EQ(reply["ok"], false) << c.payload.dump();
    EXPECT_EQ(reply["status"], 400);
    EXPECT_EQ(reply["error"], c.error) << c.payload.dump();
  }
  // Refused requests create no job and no output folder.
  EXPECT_TRUE(f.save_jobs().empty());
  EXPECT_FALSE(fs::exists(f.home.path() / "out"));
}

TEST_F(FreeSaveTest, SaveVideosRunsASaveJob) {
  server.serve("/1", video_reply(50));
  server.serve("/2", status_reply(404));
  server.serve("/3", video_reply(60));
  stored("video_3", "acc_1", "甲", server.url("/3"), "c");
  stored("video_2", "acc_1", "甲", server.url("/2"), "b");
  stored("video_1", "acc_1", "甲", server.url("/1"), "a");
  // Only the three records of 甲 match the account_name filter; video_0's URL is never served.
  stored("video_0", "acc_2", "乙", server.url("/0"), "other account");
  const fs::path out = f.home.path() / "save" / "here";
  const Json reply = table.envelope("save_videos", Json{{"output_dir", path_text(out)}, {"account_name", "甲"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json job = reply["result"]["job"];
  const std::string id = job["id"];
  // The id starts with the fixture clock's seconds, then six more characters follow.
  EXPECT_EQ(id.rfind("save_1767225600_", 0), 0u);
  EXPECT_EQ(id.size(), std::string("save_1767225600_").size() + 6);
  EXPECT_EQ(job["status"], "running");
  EXPECT_EQ(job["total"], 3);
  EXPECT_EQ(job["success"], 0);
  EXPECT_EQ(job["output_dir"], path_text(out));
  EXPECT_EQ(f.listener.statuses.back(), "Codex 正在保存 3 个视频……");
  ASSERT_TRUE(run_until(f.loop, [&] { return save_finished(); }));

  // The job entry is looked up under the same id and now holds the final counts.
  const Json& done = f.save_jobs()[id];
  EXPECT_EQ(done["status"], "completed_with_errors");
  EXPECT_EQ(done["success"], 2);
  EXPECT_EQ(done["failed"], 1);
  EXPECT_EQ(done["finished_at"], f.clock.local_time_text());
  EXPECT_EQ(done["errors"], Json::array({"甲：HTTP 404 Not Found"}));
  // Index in filter order (newest first), and no warning box for bridge saves.
  EXPECT_EQ(read_file(out / u8_path("甲_c_1.mp4")), fixture_bytes(60));
  // The record titled b failed, so index 2 has no file; the indices still count it.
  EXPECT_EQ(read_file(out / u8_path("甲_a_3.mp4")), fixture_bytes(50));
  EXPECT_TRUE(f.listener.messages.empty());
  // The other account's record is filtered out and gets no file.
  EXPECT_FALSE(fs::exists(out / u8_path("乙_other account_4.mp4")));
}

TEST_F(FreeSaveTest, ListVideosFilters) {
  // There are 600 records: even i belong to acc_1 (甲), odd i to acc_2 (乙); only i < 3 are dated
  // 1970-01-01.
  for (int i = 0; i < 600; ++i) {
    Json& r =
        stored("video_" + std::to_string(i), i % 2 ? "acc_2" : "acc_1", i % 2 ? "乙" : "甲",
               "https://v.example/" + std::to_string(i), "t", i < 3 ? "1970-01-01 08:00:00" : "2025-12-31 08:00:00");
    // Every third record is saved, so 200 are saved and 400 are not.
    if (i % 3 == 0) r["saved_at"] = "2026-01-01 09:00:00";
  }
  // Setting the clock to 1970-01-01 makes "today" match exactly the first three records.
  f.clock.set_local("1970-01-01 12:00:00");
  auto count = [&](const Json& payload) {
    const Json reply = table.envelope("list_videos", payload);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["result"]["count"].get<long long>();
  };
  // Traced counts: the default and an unparseable limit give 100; "0" and -5 give 1; 9999 is
  // capped at 500; 7.9 gives 7. A null saved counts as false (400). acc_1 with saved true needs i
  // divisible by 6, giving 100. today with acc_2 leaves only i = 1. A string or empty video_ids is
  // ignored.
  struct Case {
    Json payload;
    long long expected;
  } cases[] = {
      {Json::object(), 100},
      {Json{{"limit", 0}}, 100},
      {Json{{"limit", "0"}}, 1},
      {Json{{"limit", -5}}, 1},
      {Json{{"limit", 9999}}, 500},
      {Json{{"limit", "many"}}, 100},
      {Json{{"limit", ""}}, 100},
      {Json{{"limit", 7.9}}, 7},
      {Json{{"limit", " 12 "}}, 12},
      {Json{{"saved", nullptr}, {"limit", 500}}, 400},
      {Json{{"saved", "yes"}, {"limit", 500}}, 200},
      {Json{{"saved", false}, {"limit", 500}}, 400},
      {Json{{"account", "乙"}, {"limit", 500}}, 300},
      {Json{{"account_id", "acc_1"}, {"saved", true}, {"limit", 500}}, 100},
      {Json{{"account", "  "}, {"account_id", "acc_1"}, {"limit", 500}}, 500},
      {Json{{"today", true}}, 3},
      {Json{{"today", "是"}, {"account", "acc_2"}}, 1},
      {Json{{"video_ids", Json::array({"video_5", 7, "video_nope"})}}, 1},
      {Json{{"video_ids", "video_5"}, {"limit", 3}}, 3},
      {Json{{"video_ids", Json::array()}, {"limit", 3}}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(count(c.payload), c.expected) << c.payload.dump();

  const Json reply = table.envelope("list_videos", Json{{"limit", 1}});
  // The list keeps stored order, so video_0 comes first, with exactly these seven fields.
  EXPECT_EQ(reply["result"]["videos"][0], (Json{{"id", "video_0"},
                                                {"account_id", "acc_1"},
                                                {"account_name", "甲"},
                                                {"title", "t"},
                                                {"created_at", "1970-01-01 08:00:00"},
                                                {"saved_at", "2026-01-01 09:00:00"},
                                                {"url", "https://v.example/0"}}));
  EXPECT_EQ(
      table.envelope("list_videos",
                     Json{{"limit", 1}, {"account", "acc_1"}, {"saved", false}})["result"]["videos"][0]["saved_at"],
      "");
  const Json unknown = table.envelope("list_videos", Json{{"account", "无此人"}});
  // An unknown account is a 400 error rather than an empty list.
  EXPECT_EQ(unknown["status"], 400);
  EXPECT_EQ(unknown["error"], "没有找到账号：无此人");
}

}  // namespace
}  // namespace tav::testing
