// The real TavrineDesk ended by a signal in the middle of a group's ordered download: the next
// start finishes the group, keeping the file that was already whole.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "common/json_store.h"
#include "common/paths.h"
#include "desk/core/token.h"
#include "tests/support/desk_process.h"
#include "tests/support/fake_desk.h"
#include "tests/support/fixture_http_server.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These are the account and job ids written to the stores in SetUp and reused in each reported
// video.
constexpr const char* kAccount = "acc_1767225600_0a1b2c3d";
constexpr const char* kJob = "job_0123456789ab";

// Waits (bounded) until `done` holds, looking every 20 ms.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline lets a condition that turned true during the final sleep
  // still count.
  return done();
}

// Runs once per signal (SIGKILL and SIGTERM), each time against a fresh data root, fixture server
// and desk.
class InterruptedDownload : public ::testing::TestWithParam<int> {
 protected:
  // Seeds the stores before the desk starts: one account and one generating job with auto_download
  // on and three slots waiting for videos.
  void SetUp() override {
    if (!DeskProcess::built()) GTEST_SKIP() << "TavrineDesk is not built (no Qt)";
    desk.local_app_data = home.path();
    desk.port = unused_port();
    const fs::path root = desk.default_data_root();
    write_json(root / "accounts.json",
               Json::array({Json{{"id", kAccount}, {"name", "甲"}, {"created_at", "2026-01-01 10:00:00"}}}));
    Json slots = Json::array();
    // The labels 1-1 to 1-3 give the file names checked in the test, 1-1.mp4 and so on.
    for (int i = 1; i <= 3; ++i) {
      slots.push_back(Json{{"episode", 1},
                           {"episode_segment", i},
                           {"global_segment", i},
                           {"label", "1-" + std::to_string(i)},
                           {"scene", ""}});
    }
    // The test expects this job's files under output_dir, then the project name, then EP01 for
    // episode 1, which is the episode member below.
    const Json job{{"id", kJob},
                   {"project_id", ""},
                   {"project_name", "项目"},
                   {"project_dir", path_text(home / "project")},
                   {"group", "第一组"},
                   {"account_id", kAccount},
                   {"account_name", "甲"},
                   {"status", "generating"},
                   {"auto_download", true},
                   {"output_dir", path_text(out)},
                   {"video_slots", slots},
                   {"segment_count", 3},
                   {"captured_video_count", 0},
                   {"download_status", "等待视频"},
                   {"created_at", "2026-01-01 10:00:00"},
                   {"updated_at", "2026-01-01 10:00:00"}};
    write_json(root / "project_jobs.json", Json::array({job}));
  }

  // Posts one captured video as the automation would, keyed by a value derived from the desk's
  // token; source_order ties it to the slot of the same number.
  void report(int slot) {
    const Json video{{"account_id", kAccount}, {"url", server.url("/v" + std::to_string(slot))},
                     {"job_id", kJob},         {"source_order", slot},
                     {"watermark_free", true}, {"key", derive_automation_key(desk.token())}};
    const HttpResponse r = http_post(desk.url("/video"), compact_json(video), DeskProcess::quick());
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // A missing store reads as an empty array.
  Json stored(const char* store) const { return read_json(desk.default_data_root() / store, Json::array()); }
  // Finds the video by its fixture URL; a missing record or an empty saved_at counts as not saved.
  bool saved(int slot) const {
    for (const auto& video : stored("videos.json")) {
      if (video["url"] == server.url("/v" + std::to_string(slot))) return !text_or_empty(video["saved_at"]).empty();
    }
    return false;
  }
  std::string download_status() const { return text_or_empty(stored("project_jobs.json")[0]["download_status"]); }

  TempDir home;
  FixtureHttpServer server;
  DeskProcess desk;
  fs::path out = home.path() / "out";
  fs::path episode = out / "项目" / "EP01";
};

TEST_P(InterruptedDownload, TheNextStartFinishesTheGroupAndKeepsTheWholeFile) {
  server.serve("/v1", video_reply(4096));
  server.serve("/v2", stalled_reply());
  server.serve("/v3", video_reply(6000));
  auto running = desk.start();
  for (int slot = 1; slot <= 3; ++slot) report(slot);
  // File 1 is whole and its record says so; file 2 hangs.
  ASSERT_TRUE(server.wait_for_hits("/v2", 1, 30s));
  ASSERT_TRUE(eventually([&] { return saved(1); })) << "the record of a saved file is written at once";
  // The desk is ended by the parameter's signal only once file 1 is whole and recorded and file 2
  // is mid-transfer.
  ASSERT_EQ(::kill(static_cast<pid_t>(running->pid()), GetParam()), 0);
  running->finish();
  running.reset();
  // The stalled reply is let go only after the desk is gone, so the stalled transfer cannot
  // complete the download.
  server.release_stalled();
  EXPECT_EQ(download_status(), "下载中") << "what the ended run left";
  // A .part file for slot 2 is required only after SIGKILL; after SIGTERM it may or may not be
  // there.
  EXPECT_TRUE(fs::exists(episode / "1-2.mp4.part") || GetParam() != SIGKILL);

  // Slot 2 now gets a whole file of 5000 bytes.
  server.serve("/v2", video_reply(5000));
  running = desk.start();
  ASSERT_TRUE(eventually([&] { return download_status() == "已完成"; })) << download_status();
  EXPECT_EQ(read_file(episode / "1-1.mp4"), fixture_bytes(4096));
  EXPECT_EQ(read_file(episode / "1-2.mp4"), fixture_bytes(5000));
  EXPECT_EQ(read_file(episode / "1-3.mp4"), fixture_bytes(6000));
  EXPECT_FALSE(fs::exists(episode / "1-2.mp4.part"));
  // One hit on /v1 over both runs: the second start keeps the whole first file.
  EXPECT_EQ(server.hits("/v1"), 1) << "the whole file is kept, not fetched again";
  EXPECT_EQ(stored("project_jobs.json")[0]["message"], "无水印视频顺序下载完成，共 3 个");
  ASSERT_TRUE(eventually([&] { return saved(1) && saved(2) && saved(3); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedDownload, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGKILL ? std::string("Kill") : std::string("Term");
                         });

}  // namespace
}  // namespace tav::testing
