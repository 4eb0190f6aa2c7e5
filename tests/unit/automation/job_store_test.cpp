// The job store writes what its operations changed once per turn, by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "desk/automation/job_store.h"
#include "tests/support/context_fixture.h"
#include "tests/support/record_seam.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// Counts jobs_changed calls so a test can check how many announcements a burst of edits produced.
// The status texts checked in the failed-write test come from the inherited RecordingListener.
class JobListener : public RecordingListener {
 public:
  void jobs_changed() override { ++job_changes; }
  int job_changes = 0;
};

// StoreFixture keeps the store in a unique_ptr so a test can destroy it while a posted flush is
// still queued. The constructor pins the clock and seeds two jobs straight through RecordSeam
// instead of through store operations; AGoneJobChangesNothing shows that this seeding leaves
// nothing written and nothing announced.
struct StoreFixture : ContextFixture<JobListener> {
  std::unique_ptr<JobStore> store = std::make_unique<JobStore>(ctx);

  StoreFixture() {
    clock.set_local("2026-03-04 08:00:00");
    RecordSeam::jobs(*store) = Json::array({Json{{"id", "job_a"}}, Json{{"id", "job_b"}}});
  }
  // Reads the jobs file as it is on disk, passing Json() as the fallback for read_json.
  Json stored() const { return read_json(data.project_jobs_file(), Json()); }
};

TEST(JobStore, ABurstOfChangesIsWrittenOnceAfterTheTurn) {
  StoreFixture f;
  EXPECT_TRUE(f.store->set_captured_videos("job_a", 2));
  EXPECT_TRUE(f.store->set_download_state("job_a", "等待视频 2/3"));
  EXPECT_TRUE(f.store->finish_download("job_b", "已完成", "完成"));
  // Three edits to two jobs within one turn; the file not existing yet shows the write is deferred
  // to the loop.
  EXPECT_FALSE(fs::exists(f.data.project_jobs_file())) << "nothing is written inside the turn";
  f.loop.run_ready();
  const Json stored = f.stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["captured_video_count"], 2);
  EXPECT_EQ(stored[0]["download_status"], "等待视频 2/3");
  EXPECT_EQ(stored[1]["download_status"], "已完成");
  EXPECT_EQ(stored[1]["updated_at"], "2026-03-04 08:00:00");
  // One announcement covers the whole burst of three changes, not one per edit.
  EXPECT_EQ(f.listener.job_changes, 1);

  // An earlier flush writes at once; the turn's own flush then has nothing left.
  f.store->set_download_state("job_a", "下载中");
  // The explicit flush writes and announces at once; the count then reaching only 2 after
  // run_ready shows the posted flush found nothing left to write.
  f.store->flush();
  EXPECT_EQ(f.stored()[0]["download_status"], "下载中");
  f.loop.run_ready();
  EXPECT_EQ(f.listener.job_changes, 2);
}

TEST(JobStore, TheAutomationsEditsReachTheFileByTheEndOfTheTurn) {
  StoreFixture f;
  f.store->change(1)["status"] = "paused";
  f.store->append(Json::array({Json{{"id", "job_a"}, {"status", "queued"}}}));
  EXPECT_EQ(f.store->last_index_of("job_a"), 2u) << "a repeated id names the newest job";
  EXPECT_EQ(f.store->last_index_of("job_x"), std::nullopt);
  f.loop.run_ready();
  const Json stored = f.stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1]["status"], "paused");
  EXPECT_EQ(stored[2]["status"], "queued");

  // A save inside the turn leaves the posted flush nothing to write.
  f.store->change(0)["status"] = "error";
  // save() writes within the turn, so deleting the file and running the loop must not bring it
  // back or announce again.
  f.store->save();
  const int announced = f.listener.job_changes;
  fs::remove(f.data.project_jobs_file());
  f.loop.run_ready();
  EXPECT_FALSE(fs::exists(f.data.project_jobs_file()));
  EXPECT_EQ(f.listener.job_changes, announced);
}

TEST(JobStore, AGoneJobChangesNothing) {
  StoreFixture f;
  EXPECT_FALSE(f.store->set_captured_videos("job_x", 1));
  EXPECT_FALSE(f.store->set_download_state("job_x", "下载中"));
  EXPECT_FALSE(f.store->finish_download("job_x", "已完成", "完成"));
  f.loop.run_ready();
  EXPECT_FALSE(fs::exists(f.data.project_jobs_file()));
  EXPECT_EQ(f.listener.job_changes, 0);
}

TEST(JobStore, AFailedWriteIsTriedAgainByTheNextFlush) {
  StoreFixture f;
  // A directory at the file's path makes the write fail; the change stays pending and is written
  // once the directory is gone and flush() runs.
  fs::create_directories(f.data.project_jobs_file());  // a folder holds the file's name
  f.store->set_captured_videos("job_a", 1);
  f.loop.run_ready();
  EXPECT_NE(f.listener.statuses.back().find("任务列表保存失败"), std::string::npos);
  fs::remove(f.data.project_jobs_file());
  f.store->flush();
  EXPECT_EQ(f.stored()[0]["captured_video_count"], 1);
}

TEST(JobStore, APostedFlushOutlivedByNoStoreDoesNothing) {
  StoreFixture f;
  f.store->set_captured_videos("job_a", 1);
  // Destroying the store before the loop runs must make the already posted flush a no-op, so no
  // file appears.
  f.store.reset();
  f.loop.run_ready();
  EXPECT_FALSE(fs::exists(f.data.project_jobs_file()));
}

}  // namespace
}  // namespace tav::testing
