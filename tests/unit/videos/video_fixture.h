/*
 * Sets up a VideoLibrary over an account registry, scheduler settings and a job store, using the
 * context fixture's manual loop and temporary data root. Tests put accounts and jobs straight into
 * the stores' lists through RecordSeam and feed reports with report(). They read the in-memory
 * state through the seam accessors and the disk state through stored_videos and stored_jobs.
 */
#pragma once
// A video library on the manual loop, with its data root in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/json_store.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/scheduler_settings_store.h"
#include "desk/automation/job_store.h"
#include "desk/core/context.h"
#include "desk/core/data_root.h"
#include "desk/videos/video_library.h"
#include "tests/support/context_fixture.h"
#include "tests/support/manual_loop.h"
#include "tests/support/record_seam.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {

struct VideoFixture : ContextFixture<> {
  SchedulerSettingsStore scheduler_settings{ctx};
  AccountRegistry accounts{ctx, scheduler_settings};
  JobStore jobs{ctx};  // outlives the library, which writes it when it closes
  // Held by pointer so a test can destroy it, to check the write on close, or rebuild it with
  // make_library.
  std::unique_ptr<VideoLibrary> library;

  VideoFixture() {
    state.settings["domestic_url"] = "https://referer.example/";
    // acc_1 and acc_2 are the accounts the tests report for; their names appear in status texts
    // and records.
    add_account("acc_1", "甲");
    add_account("acc_2", "乙");
    make_library();
  }

  void make_library() {
    library = std::make_unique<VideoLibrary>(ctx, accounts, jobs);
    // A short retry delay and short timeouts keep tests that wait for a failing download brief.
    library->download_settings().job_retry_delay = std::chrono::milliseconds(20);
    library->download_settings().job_timeout = std::chrono::seconds(5);
    library->download_settings().free_timeout = std::chrono::seconds(5);
  }

  Json& add_account(const std::string& id, const std::string& name) {
    // Appends straight into the registry's account list through the seam.
    Json& list = RecordSeam::accounts(accounts);
    list.push_back(Json{{"id", id}, {"name", name}, {"created_at", "2025-12-01 10:00:00"}});
    return list.back();
  }

  // A job of `account` whose slots are given as (episode, episode_segment, label) triples.
  Json& add_job(const std::string& id, const std::string& account, const Json& slots, bool auto_download = true,
                const std::filesystem::path& output_dir = {}) {
    Json job = Json::object();
    job["id"] = id;
    job["batch_id"] = "project_1767225600_abcdef";
    job["project_id"] = "proj_1";
    job["project_name"] = "My:Project";
    job["project_dir"] = (home.path() / "project").string();
    job["group"] = "第一组";
    job["account_id"] = account;
    job["status"] = "generating";
    job["auto_download"] = auto_download;
    job["output_dir"] = output_dir.string();
    job["video_slots"] = slots;
    // segment_count follows the number of slots; tests that need another value overwrite it.
    job["segment_count"] = slots.size();
    job["captured_video_count"] = 0;
    job["download_status"] = "等待视频";
    job_list().push_back(job);
    return job_list().back();
  }

  // `n` slots labelled 1-1, 1-2, ... in episode 1.
  static Json slots(int n, int episode = 1) {
    // For example, slots(2) gives labels 1-1 and 1-2, with global and episode segments 1 and 2 and
    // scenes numbered the same way.
    Json list = Json::array();
    for (int i = 1; i <= n; ++i) {
      list.push_back(Json{{"episode", episode},
                          {"episode_segment", i},
                          {"global_segment", i},
                          {"label", std::to_string(episode) + "-" + std::to_string(i)},
                          {"scene", "场景" + std::to_string(i)}});
    }
    return list;
  }

  // Records one report and lets the turn end (stores written).
  void report(const Json& r) {
    library->record_video(parse_video_report(r));
    loop.run_ready();
  }

  Json& videos() { return RecordSeam::videos(*library); }
  Json& save_jobs() { return RecordSeam::save_jobs(*library); }
  Json& job_list() { return RecordSeam::jobs(jobs); }
  Json* job(const std::string& id) {
    for (auto& j : job_list()) {
      if (j["id"] == id) return &j;
    }
    return nullptr;
  }
  // Requires the job to exist, because job() returns null otherwise.
  std::string download_status(const std::string& id) { return text_or_empty((*job(id))["download_status"]); }

  // Runs the loop until the job's ordered download has ended.
  bool wait_download_end(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Runs the loop until the job has no running download or `limit` passes; tests assert on the
    // result of run_until.
    return run_until(
        loop, [&] { return !library->job_downloading(id); }, limit);
  }

  // Reads the files back from disk, with Json() as the fallback value.
  Json stored_videos() const { return read_json(data.videos_file(), Json()); }
  Json stored_jobs() const { return read_json(data.project_jobs_file(), Json()); }
};

}  // namespace tav::testing
