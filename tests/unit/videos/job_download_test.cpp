#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "common/http_client.h"
#include "common/paths.h"
#include "common/process.h"
#include "desk/core/user_error.h"
#include "tests/support/fixture_http_server.h"
#include "tests/unit/videos/video_fixture.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// A job of account acc_1 with slots 3-1, 3-2, ... saved below out/My_Project/EP03.
struct JobDownloadTest : ::testing::Test {
  FixtureHttpServer server;  // outlives the library
  VideoFixture f;
  fs::path out = f.home.path() / "out";
  fs::path episode = out / "My_Project" / "EP03";

  Json& job(int slots, const std::string& id = "job_a") {
    return f.add_job(id, "acc_1", VideoFixture::slots(slots, 3), true, out);
  }
  void linked(const std::string& path, int order, bool free = true, const std::string& job_id = "job_a") {
    f.report(Json{{"account_id", "acc_1"},
                  {"url", server.url(path)},
                  {"job_id", job_id},
                  {"source_order", order},
                  {"watermark_free", free}});
  }
  Json& record(const std::string& path) {
    for (auto& v : f.videos()) {
      if (v["url"] == server.url(path)) return v;
    }
    throw std::runtime_error(path);
  }
  fs::path part_of(const char* name) const { return u8_path(path_text(episode / name) + ".part"); }
  // Three slots: slot 1 is saved, slot 2 hangs, and the program ends ("彻底退出"). It starts
  // again on the same data root, finding what a kill would also leave: a half-written slot 2.
  void end_the_run_during_slot_two() {
    server.serve("/v1", video_reply(4096));
    server.serve("/v2", stalled_reply());
    server.serve("/v3", video_reply(6000));
    job(3);
    linked("/v1", 1);
    linked("/v2", 2);
    linked("/v3", 3);
    ASSERT_TRUE(run_until(f.loop, [&] { return server.hits("/v2") >= 1 && record("/v1").contains("saved_at"); }));
    EXPECT_EQ(f.download_status("job_a"), "下载中");
    EXPECT_EQ(f.stored_videos(), f.videos()) << "the saved file's record is written before the group ends";
    f.library.reset();
    server.release_stalled();
    // The ended run's thread lets go of its part file (and removes it) once the stalled reply
    // ends. Windows cannot remove a file that is still open, so the next run waits for that.
    ASSERT_TRUE(run_until(f.loop, [&] { return !fs::exists(part_of("3-2.mp4")); }));
    write_file(part_of("3-2.mp4"), "half");
    f.job_list() = f.stored_jobs();
    f.make_library();
    f.videos() = f.stored_videos();
  }
  // The message of the UserError `fn` throws; "" when none.
  static std::string error_of(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const UserError& e) {
      return e.what();
    }
    return "";
  }
  static bool no_part_files(const fs::path& folder) {
    if (!fs::exists(folder)) return true;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.path().extension() == ".part") return false;
    }
    return true;
  }
};

TEST_F(JobDownloadTest, SavesEverySlotInOrderOnceTheLastArrives) {
  server.serve("/v1", video_reply(4096));
  server.serve("/v2", redirect_reply("/v2-real"));
  server.serve("/v2-real", video_reply(5000, "application/octet-stream"));
  server.serve("/v3", video_reply(2048, ""));
  ASSERT_EQ(http_get(server.url("/v3")).content_type, "");  // the reply really has no type
  const std::size_t probes = server.requests().size();
  job(3);
  linked("/v3", 3);
  linked("/v1", 1);
  EXPECT_FALSE(f.library->job_downloading("job_a"));
  linked("/v2", 2);
  ASSERT_TRUE(f.wait_download_end("job_a"));

  EXPECT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(4096));
  EXPECT_EQ(read_file(episode / "3-2.mp4"), fixture_bytes(5000));
  EXPECT_EQ(read_file(episode / "3-3.mp4"), fixture_bytes(2048));
  EXPECT_TRUE(no_part_files(out));

  const Json stored_job = f.stored_jobs()[0];
  EXPECT_EQ(stored_job["download_status"], "已完成");
  EXPECT_EQ(stored_job["message"], "无水印视频顺序下载完成，共 3 个");
  EXPECT_EQ(f.listener.statuses.back(), "无水印视频顺序下载完成，共 3 个");
  const Json& r2 = record("/v2");
  EXPECT_EQ(r2["saved_path"], path_text(episode / "3-2.mp4"));
  EXPECT_EQ(r2["saved_at"], f.clock.local_time_text());
  EXPECT_EQ(f.stored_videos(), f.videos());

  // One file after the other, in slot order, with the two download headers.
  std::vector<std::string> order;
  const auto requests = server.requests();
  for (std::size_t i = probes; i < requests.size(); ++i) {
    const auto& request = requests[i];
    order.push_back(request.path);
    EXPECT_EQ(request.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130 Safari/537.36");
    EXPECT_EQ(request.header("Referer"), "https://referer.example/");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/v1", "/v2", "/v2-real", "/v3"}));

  // The index beside the episode folders traces every file back to its video.
  const Json index = read_json(out / "My_Project" / u8_path("第一组.videos.json"), Json());
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[1]["label"], "3-2");
  EXPECT_EQ(index[1]["episode"], 3);
  EXPECT_EQ(index[1]["file"], "EP03/3-2.mp4");
  EXPECT_EQ(index[1]["video_id"], r2["id"]);
  EXPECT_EQ(index[1]["url"], server.url("/v2"));
  EXPECT_EQ(index[1]["account_name"], "甲");
  EXPECT_EQ(index[1]["account_id"], "acc_1");
  EXPECT_EQ(index[1]["created_at"], r2["created_at"]);
  EXPECT_EQ(index[1]["saved_at"], r2["saved_at"]);
  EXPECT_EQ(index[1]["job_id"], "job_a");
  EXPECT_EQ(index[1]["batch_id"], "project_1767225600_abcdef");
  EXPECT_FALSE(fs::exists(out / "My_Project" / u8_path("第一组.videos.json.tmp")));
}

TEST_F(JobDownloadTest, BadRepliesFailThreeTimesAndPauseWithoutAFile) {
  struct Case {
    FixtureReply reply;
    std::string error_start;
  } cases[] = {
      {html_reply(std::string(5000, 'h')), "返回内容不是视频：text/html; charset=utf-8"},
      {video_reply(500), "下载文件过小"},
      {status_reply(500), "HTTP 500"},
      {status_reply(404), "HTTP 404"},
      {broken_reply(100000, 3000), ""},
      {redirect_reply("ftp://127.0.0.1/v.mp4"), ""},
      {redirect_reply("file:///etc/passwd"), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "job_" + std::to_string(++n);
    const std::string path = "/bad" + std::to_string(n);
    server.serve(path, c.reply);
    job(1, id);
    linked(path, 1, true, id);
    ASSERT_TRUE(f.wait_download_end(id));
    const std::string prefix = "已暂停：3-1 连续重试 3 次失败：";
    const std::string status = f.download_status(id);
    ASSERT_EQ(status.rfind(prefix, 0), 0u) << status;
    const std::string error = status.substr(prefix.size());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ((*f.job(id))["message"], status.substr(std::string("已暂停：").size()));
    EXPECT_EQ(server.hits(path), 3) << path;
    EXPECT_FALSE(fs::exists(episode / "3-1.mp4")) << path;
    EXPECT_TRUE(no_part_files(out)) << path;
    EXPECT_FALSE(record(path).contains("saved_at"));
  }
  EXPECT_FALSE(fs::exists("/etc/passwd.part"));
}

TEST_F(JobDownloadTest, NeverAnsweringServerTimesOut) {
  f.library->download_settings().job_timeout = std::chrono::seconds(1);
  server.serve("/slow", stalled_reply());
  job(1);
  linked("/slow", 1);
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(f.download_status("job_a").rfind("已暂停：3-1 连续重试 3 次失败：", 0), 0u) << f.download_status("job_a");
  EXPECT_EQ(server.hits("/slow"), 3);
  EXPECT_TRUE(no_part_files(out));
}

TEST_F(JobDownloadTest, RetriesThenSucceeds) {
  server.serve_sequence("/v1", {status_reply(503), html_reply(), video_reply(3000)});
  job(1);
  linked("/v1", 1);
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(f.download_status("job_a"), "已完成");
  EXPECT_EQ(server.hits("/v1"), 3);
  EXPECT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(3000));
}

TEST_F(JobDownloadTest, PauseSurvivesARestartAndTheNextReportRestartsTheGroup) {
  server.serve("/v1", video_reply(4096));
  server.serve("/v2", status_reply(502, "bad gateway"));
  server.serve("/v3", video_reply(4096));
  job(3);
  linked("/v1", 1);
  linked("/v2", 2);
  linked("/v3", 3);
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(f.download_status("job_a"), "已暂停：3-2 连续重试 3 次失败：HTTP 502 Bad Gateway");
  EXPECT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(4096));
  EXPECT_FALSE(fs::exists(episode / "3-2.mp4"));
  EXPECT_EQ(server.hits("/v3"), 0);  // later slots are not attempted
  EXPECT_TRUE(record("/v1").contains("saved_at"));

  // The program ends and starts again on the same data root.
  f.library.reset();
  f.job_list() = f.stored_jobs();
  f.make_library();
  f.videos() = f.stored_videos();
  EXPECT_EQ(f.download_status("job_a"), "已暂停：3-2 连续重试 3 次失败：HTTP 502 Bad Gateway");
  ASSERT_EQ(f.videos().size(), 3u);

  // The site works again; a re-report restarts the whole group from the first slot.
  server.serve("/v1", video_reply(6000));
  server.serve("/v2", video_reply(4096));
  linked("/v2", 2);
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(f.download_status("job_a"), "已完成");
  EXPECT_EQ(server.hits("/v1"), 2);
  EXPECT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(6000));  // overwritten
  EXPECT_EQ(read_file(episode / "3-3.mp4"), fixture_bytes(4096));
  EXPECT_EQ(f.stored_jobs()[0]["message"], "无水印视频顺序下载完成，共 3 个");
}

TEST_F(JobDownloadTest, OneDownloadPerJobAndDeletedRecordsPause) {
  server.serve_sequence("/v1", {stalled_reply(), video_reply(4096)});
  server.serve("/v2", video_reply(4096));
  job(2);
  linked("/v1", 1);
  linked("/v2", 2);
  ASSERT_TRUE(f.library->job_downloading("job_a"));
  ASSERT_TRUE(run_until(f.loop, [&] { return server.hits("/v1") >= 1; }));

  // Linux shows thread names in /proc. A Windows build under wine sees the same folder, but the
  // names it sets are Windows' own.
  if (program_file_name("x") == "x" && fs::exists("/proc/self/task")) {
    bool named = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == std::string("tavrine-download-job_a").substr(0, 15)) named = true;
    }
    EXPECT_TRUE(named);
  }

  // While the first file hangs, more reports arrive: an extra video, and an unconfirmed one
  // that would take slot 1. Neither starts a second download nor takes the state away.
  linked("/v9", 9);
  linked("/v0", 0, false);
  EXPECT_EQ(f.download_status("job_a"), "下载中");
  EXPECT_FALSE(record("/v0").contains("segment_label")) << "numbered once the download ends";

  // The second slot's record goes away before its turn.
  const std::string second = record("/v2")["id"];
  auto& videos = f.videos();
  for (auto it = videos.begin(); it != videos.end(); ++it) {
    if ((*it)["id"] == second) {
      videos.erase(it);
      break;
    }
  }
  server.release_stalled();
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(f.download_status("job_a"), "已暂停：视频记录不存在：" + second);
  EXPECT_EQ(server.hits("/v1"), 2);
  EXPECT_EQ(server.hits("/v0"), 0);
  EXPECT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(4096));
  EXPECT_EQ(record("/v0")["segment_label"], "3-1");
  EXPECT_EQ(record("/v1")["segment_label"], "3-2");
  EXPECT_EQ(f.download_status("job_a"), "已暂停：视频记录不存在：" + second) << "numbering leaves the state alone";
}

// Reports that reorder the group while its download runs: the files follow the numbering the
// download started with; the new numbering reaches the records when it ends.
// Files, records and the trace file agree once the group is saved: a video that a late report
// moves to another slot has its file moved there, or is saved again.
TEST_F(JobDownloadTest, AReorderDuringTheDownloadMovesTheFilesWithTheRecords) {
  struct Case {
    const char* name;
    std::function<void(JobDownloadTest&)> reorder;
    std::vector<std::string> slot_urls;  // the video of 3-1, 3-2, 3-3 afterwards
    std::string beyond;                  // the video that no longer has a slot, if any
  };
  const Case cases[] = {
      {"a re-report with a new order", [](JobDownloadTest& t) { t.linked("/v3", 0); }, {"/v3", "/v1", "/v2"}, ""},
      {"an extra video ordered first", [](JobDownloadTest& t) { t.linked("/v0", 0); }, {"/v0", "/v1", "/v2"}, "/v3"},
  };
  const std::map<std::string, int> sizes = {{"/v0", 7000}, {"/v1", 4096}, {"/v2", 5000}, {"/v3", 6000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve_sequence("/v1", {stalled_reply(), video_reply(4096)});
    for (const char* path : {"/v2", "/v3", "/v0"}) server.serve(path, video_reply(sizes.at(path)));
    std::map<std::string, int> hits;
    for (const auto& [path, size] : sizes) hits[path] = server.hits(path);
    f.job_list().clear();
    f.videos().clear();
    fs::remove_all(out);
    job(3);
    linked("/v1", 1);
    linked("/v2", 2);
    linked("/v3", 3);
    ASSERT_TRUE(f.library->job_downloading("job_a"));
    ASSERT_TRUE(run_until(f.loop, [&] { return server.hits("/v1") > hits["/v1"]; }));
    c.reorder(*this);
    EXPECT_EQ(record("/v3")["segment_label"], "3-3") << "the records show what is being saved";
    server.release_stalled();
    ASSERT_TRUE(f.wait_download_end("job_a"));

    for (std::size_t i = 0; i < 3; ++i) {
      const std::string label = "3-" + std::to_string(i + 1);
      const Json& r = record(c.slot_urls[i]);
      EXPECT_EQ(read_file(episode / (label + ".mp4")), fixture_bytes(sizes.at(c.slot_urls[i]))) << label;
      EXPECT_EQ(r["segment_label"], label);
      EXPECT_EQ(r["saved_path"], path_text(episode / (label + ".mp4")));
    }
    EXPECT_EQ(f.download_status("job_a"), "已完成");
    EXPECT_EQ((*f.job("job_a"))["message"], "无水印视频顺序下载完成，共 3 个");
    const Json index = read_json(out / "My_Project" / u8_path("第一组.videos.json"), Json());
    ASSERT_EQ(index.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(index[i]["label"], "3-" + std::to_string(i + 1));
      EXPECT_EQ(index[i]["url"], server.url(c.slot_urls[i]));
      EXPECT_EQ(index[i]["file"], "EP03/3-" + std::to_string(i + 1) + ".mp4");
    }
    if (!c.beyond.empty()) {
      EXPECT_EQ(record(c.beyond)["mapping_status"], "超出调用清单数量");
      EXPECT_EQ(record(c.beyond)["saved_path"], "") << "its file now holds another slot's video";
    }
    // Moved files are not downloaded again; only a video that never had a file is.
    EXPECT_EQ(server.hits("/v2") - hits["/v2"], 1);
    EXPECT_EQ(server.hits("/v3") - hits["/v3"], 1);
    EXPECT_EQ(server.hits("/v0") - hits["/v0"], c.beyond.empty() ? 0 : 1);
    EXPECT_TRUE(no_part_files(out));
    for (const auto& entry : fs::directory_iterator(episode)) {
      EXPECT_EQ(entry.path().extension(), ".mp4") << entry.path();
    }
    EXPECT_EQ(f.stored_videos(), f.videos());
  }
}

// The site lists its newest result on top: the report of the new video can come before the
// update of the one it pushed down, after the group's download has ended.
TEST_F(JobDownloadTest, AReorderAfterTheDownloadSwapsTheFiles) {
  server.serve("/x", video_reply(4096));
  server.serve("/y", video_reply(5000));
  job(2);
  linked("/x", 1);
  linked("/y", 1);  // new, on top; /x has not been re-reported yet
  ASSERT_TRUE(f.wait_download_end("job_a"));
  ASSERT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(4096));
  const int requests = static_cast<int>(server.requests().size());

  linked("/x", 2);
  EXPECT_FALSE(f.library->job_downloading("job_a"));
  EXPECT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(5000));
  EXPECT_EQ(read_file(episode / "3-2.mp4"), fixture_bytes(4096));
  EXPECT_EQ(record("/y")["saved_path"], path_text(episode / "3-1.mp4"));
  EXPECT_EQ(record("/x")["saved_path"], path_text(episode / "3-2.mp4"));
  EXPECT_EQ(record("/x")["segment_label"], "3-2");
  const Json index = read_json(out / "My_Project" / u8_path("第一组.videos.json"), Json());
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0]["url"], server.url("/y"));
  EXPECT_EQ(index[1]["url"], server.url("/x"));
  EXPECT_EQ(static_cast<int>(server.requests().size()), requests) << "moved, not downloaded again";
  EXPECT_EQ(f.download_status("job_a"), "已完成");
  EXPECT_EQ(f.stored_videos(), f.videos());

  // A re-report that changes nothing moves nothing.
  linked("/x", 2);
  EXPECT_EQ(read_file(episode / "3-2.mp4"), fixture_bytes(4096));
}

// A saved file's record says so at once, so a run that ends in the middle of the group leaves
// the group resumable: the next start continues it and keeps the file that is whole.
TEST_F(JobDownloadTest, ARunEndedMidGroupIsContinuedAtTheNextStart) {
  end_the_run_during_slot_two();
  EXPECT_EQ(f.download_status("job_a"), "下载中") << "what the ended run left";

  server.serve("/v2", video_reply(5000));
  f.library->resume_interrupted_downloads();
  EXPECT_EQ(f.stored_jobs()[0]["message"], "上次下载被中断，已自动继续；已完整保存的文件保留");
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(f.download_status("job_a"), "已完成");
  EXPECT_EQ((*f.job("job_a"))["message"], "无水印视频顺序下载完成，共 3 个");
  EXPECT_EQ(server.hits("/v1"), 1) << "the whole file is kept";
  EXPECT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(4096));
  EXPECT_EQ(read_file(episode / "3-2.mp4"), fixture_bytes(5000));
  EXPECT_EQ(read_file(episode / "3-3.mp4"), fixture_bytes(6000));
  EXPECT_TRUE(no_part_files(out));
  EXPECT_EQ(read_json(out / "My_Project" / u8_path("第一组.videos.json"), Json()).size(), 3u);
}

// When the group cannot go on by itself it says so and waits for "继续下载", which keeps the
// saved files too.
TEST_F(JobDownloadTest, AnInterruptedGroupThatCannotGoOnWaitsForContinue) {
  end_the_run_during_slot_two();
  record("/v3")["watermark_free"] = false;  // its address is no longer confirmed

  f.library->resume_interrupted_downloads();
  EXPECT_FALSE(f.library->job_downloading("job_a"));
  EXPECT_EQ(f.stored_jobs()[0]["download_status"], "已暂停：下载中断");
  EXPECT_EQ(f.stored_jobs()[0]["message"],
            "上次下载被中断，无法自动继续：存在未确认的无水印地址；条件满足后请点击“继续下载”");
  EXPECT_FALSE(fs::exists(part_of("3-2.mp4"))) << "no half file stays";
  EXPECT_EQ(read_file(episode / "3-1.mp4"), fixture_bytes(4096)) << "the saved file stays";
  EXPECT_EQ(error_of([&] { f.library->continue_job_download("job_a"); }), "无法继续下载：存在未确认的无水印地址");
  EXPECT_EQ(error_of([&] { f.library->continue_job_download("job_x"); }), "找不到对应项目任务");

  server.serve("/v2", video_reply(5000));
  record("/v3")["watermark_free"] = true;
  EXPECT_EQ(text_or_empty(f.library->continue_job_download("job_a")["download_status"]), "下载中");
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(f.download_status("job_a"), "已完成");
  EXPECT_EQ(server.hits("/v1"), 1);
  EXPECT_EQ(read_file(episode / "3-3.mp4"), fixture_bytes(6000));
  EXPECT_EQ(error_of([&] { f.library->continue_job_download("job_a"); }), "该任务的视频已全部下载完成");
}

TEST_F(JobDownloadTest, AJobRemovedMeanwhileEndsQuietly) {
  server.serve("/v1", video_reply(4096));
  job(1);
  // The thread asks for the job on this thread's next turn; the job is gone by then.
  f.library->record_video(parse_video_report(
      Json{{"account_id", "acc_1"}, {"url", server.url("/v1")}, {"job_id", "job_a"}, {"watermark_free", true}}));
  ASSERT_TRUE(f.library->job_downloading("job_a"));
  f.job_list().clear();
  ASSERT_TRUE(f.wait_download_end("job_a"));
  EXPECT_EQ(server.hits("/v1"), 0);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tav::testing
