/*
 * Tests the project job queue through the AutomationTest fixture. Starting a project turns its
 * group folders into queued job records, each with its video slots and download state. A delayed
 * tick then gives each job to a free account and spawns a browser, and later ticks launch more
 * jobs as accounts are released. The fixture's loop, clock and spawner let tests advance time in
 * milliseconds and count spawns, while the job list is also saved to the project jobs file.
 * Further tests cover the duplicate guard, dry-run previews, stopping, reloading, the 200-job cap,
 * launch failures, the 60-second extension timeout, the control actions and launches done off the
 * tick thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>
#include <system_error>

#include "common/crypto.h"
#include "common/paths.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/accounts/extension_links.h"
#include "desk/automation/group_runtime.h"
#include "desk/automation/job_rules.h"
#include "desk/core/data_root.h"
#include "tests/support/record_seam.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/automation/automation_fixture.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

using JobQueueTest = AutomationTest;

// Resolved absolute path text, the form the queue stores for project and group folders.
std::string resolved(const fs::path& p) { return path_text(absolute_resolved(p)); }

TEST_F(JobQueueTest, ThreeFreeAccountsLaunchTogetherInTheFirstTick) {
  const std::string a = add_account("A"), b = add_account("B"), c = add_account("C");
  const fs::path root = make_project("三组", 3);
  // Only a project folder is given, so the result has no project record (empty project_id), is not
  // a dry run and uses the default accounts.
  const Json result = start({{"project_dir", path_text(root)}});

  EXPECT_EQ(result["group_count"], 3);
  EXPECT_EQ(result["project_dir"], resolved(root));
  EXPECT_EQ(result["project_id"], "");
  EXPECT_EQ(result["dry_run"], false);
  EXPECT_EQ(result["skipped_duplicates"], Json::array());
  // Without a project record, the output folder is a fixed subfolder of the resolved project
  // folder.
  EXPECT_EQ(result["output_dir"], path_text(absolute_resolved(root) / u8_path("Tavrine工作台_无水印视频")));
  // Groups are spread one per account in order, so G2 lands on B; each group made here yields 2
  // expected videos.
  EXPECT_EQ(result["assignments"][1], (Json{{"group", "G2"},
                                            {"account", "B"},
                                            {"images", 1},
                                            {"audio", 1},
                                            {"prompt_file", "分镜词.txt"},
                                            {"expected_videos", 2}}));
  EXPECT_TRUE(std::regex_match(result["batch_id"].get<std::string>(), std::regex("project_\\d+_[0-9a-f]{6}")));

  ASSERT_EQ(jobs().size(), 3u);
  const Json& first = job(0);
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex("job_[0-9a-f]{12}")));
  EXPECT_EQ(first["status"], "queued");
  EXPECT_EQ(first["message"], "等待执行");
  EXPECT_EQ(first["project_name"], "三组");
  EXPECT_EQ(first["group_folder"], resolved(root / "G1"));
  EXPECT_EQ(first["prompt_sha256"], sha256_hex(first["prompt"].get<std::string>()));
  EXPECT_EQ(first["video_slots"].size(), 2u);
  EXPECT_EQ(first["download_status"], "等待视频");
  // A fresh job repeats nothing, so it has no retry_of key.
  EXPECT_FALSE(first.contains("retry_of"));
  // The start marks the project running but spawns nothing yet; launching is left to the tick.
  EXPECT_TRUE(project_running());

  // The first tick falls 100 ms after the start: nothing at 99 ms, then all three free accounts
  // spawn in that same tick.
  f.loop.advance(99);
  EXPECT_EQ(spawned(), 0u);
  f.loop.advance(1);
  ASSERT_EQ(spawned(), 3u);
  EXPECT_EQ(spawned_account(0), a);
  EXPECT_EQ(spawned_account(1), b);
  EXPECT_EQ(spawned_account(2), c);
  // The spawn command line carries the configured chat URL as its ninth argument.
  EXPECT_EQ(f.spawner.started[0].argv.at(8), testing::AppSeam::browsers(app()).sites().chat_url);
  for (const auto& j : jobs()) {
    EXPECT_EQ(j["status"], "launching");
    EXPECT_EQ(j["message"], "正在并行启动独立浏览器");
  }
  EXPECT_EQ(running_tasks(), 3);
  EXPECT_EQ(f.logs().back().message, "项目 G3 → C：已并行启动，等待自动投喂。");
  // The tick saves the jobs file, so the launching status is persisted as well as held in memory.
  const Json saved = read_json(app().data().project_jobs_file(), Json());
  EXPECT_EQ(saved[2]["status"], "launching");
}

// A spawner that may be called from any thread; a start whose command line names `fail` fails.
class ThreadedSpawner : public ProcessSpawner {
 public:
  // Spawns may come from several threads, hence the lock. The request is recorded before the
  // check, so a refused start still counts, and any argument containing fail raises a
  // permission_denied system_error naming the program.
  void spawn(const SpawnRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(request);
    for (const auto& arg : request.argv) {
      if (!fail.empty() && arg.find(fail) != std::string::npos) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied), request.argv.at(0));
      }
    }
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return started.size();
  }
  std::mutex mutex;
  std::vector<SpawnRequest> started;
  std::string fail;
};

// With starts done elsewhere, each browser launch runs off the tick and its failure arrives later,
// failing only its own job. With two groups, A keeps running while B fails; with B alone, the
// failure ends the project.
TEST(JobQueueStartsElsewhere, BrowsersStartOffTheTickAndAStartThatFailsThereFailsItsJob) {
  struct Case {
    const char* name;
    int groups;  // on accounts A, B, … in turn; B's start fails
    const char* last_status;
  };
  for (const Case& c :
       {Case{"A runs on", 2, nullptr}, Case{"the only job fails: the project ends", 1, "项目自动投喂已全部执行"}}) {
    SCOPED_TRACE(c.name);
    AppFixture fx;
    ThreadedSpawner spawner;
    App app(fx.config, fx.loop, fx.clock, spawner, fx.listener, fx.shell);
    app.start();
    const fs::path browser = fx.home / "browser" / "chrome";
    write_file(browser, "#!/bin/sh\n");
    // A real file is chosen as the browser, so launches get past the path check; B's error message
    // must name this path.
    testing::AppSeam::browsers(app).choose_browser(path_text(browser));
    testing::AppSeam::browsers(app).set_starts_elsewhere(true);
    std::vector<std::string> names = c.groups == 1 ? std::vector<std::string>{"B"} : std::vector<std::string>{"A", "B"};
    Json selectors = Json::array();
    std::map<std::string, std::string> ids;
    for (const auto& name : names) {
      ids[name] = testing::AppSeam::accounts(app).create_account(name)["id"];
      testing::AppSeam::accounts(app).set_account_quota(ids[name], 3, true);
      selectors.push_back(name);
    }
    // Any command line containing B's account id fails, so only B's launch is refused.
    spawner.fail = ids["B"];
    for (int g = 1; g <= c.groups; ++g) {
      const fs::path group = fx.home / "p" / ("G" + std::to_string(g));
      write_file(group / u8_path("分镜词.txt"), "【分镜段落1/1】镜头\n");
      write_file(group / "01.png", "png");
    }
    testing::AppSeam::automation(app).jobs().start(start_request(Json{{"project_dir", path_text(fx.home / "p")}, {"accounts", selectors}, {"assignment_mode", "round_robin"}}));
    fx.loop.advance(FIRST_TICK_DELAY_MS);
    const auto status_of = [&](const std::string& name) {
      for (const auto& job : testing::AppSeam::jobs(app).records()) {
        if (job["account_name"] == name) return job["status"].get<std::string>();
      }
      return std::string();
    };
    // The failure arrives asynchronously, so the loop is pumped until both spawns are seen and B's
    // job reads error; run_ready then drains the follow-up tasks.
    ASSERT_TRUE(run_until(fx.loop, [&] { return spawner.count() == names.size() && status_of("B") == "error"; }));
    fx.loop.run_ready();
    for (const auto& job : testing::AppSeam::jobs(app).records()) {
      if (job["account_name"] != "B") continue;
      EXPECT_NE(job["message"].get<std::string>().find(path_text(browser)), std::string::npos) << job["message"];
    }
    // Scheduler entries are those with an empty status; they are matched by prefix, since rfind at
    // position 0 tests starts-with.
    const auto logged = [&](const std::string& start) {  // the scheduler log, as the history keeps it
      const auto& entries = app.activity().entries();
      return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.status.empty() && entry.text.rfind(start, 0) == 0;
      });
    };
    EXPECT_TRUE(logged("【失败】G" + std::to_string(c.groups) + " · B\n失败原因："));
    EXPECT_FALSE(logged("项目 G" + std::to_string(c.groups) + " → B：")) << "a failed start is not reported as started";
    // B's failed start leaves its extension link unknown, whereas A's started browser moves its
    // link to waiting.
    EXPECT_EQ(testing::AppSeam::browsers(app).extension_links().state(ids["B"]), ExtensionLinkState::unknown);
    const Json saved = read_json(app.data().project_jobs_file(), Json());
    EXPECT_EQ(saved[c.groups - 1]["status"], "error");
    if (c.groups == 2) {
      EXPECT_EQ(status_of("A"), "launching");
      EXPECT_TRUE(logged("项目 G1 → A：已并行启动，等待自动投喂。"));
      EXPECT_EQ(testing::AppSeam::browsers(app).extension_links().state(ids["A"]), ExtensionLinkState::waiting);
      EXPECT_EQ(RecordSeam::running_tasks(testing::AppSeam::scheduler(app)), 1);
      EXPECT_TRUE(RecordSeam::project_running(testing::AppSeam::jobs(app)));
    } else {
      EXPECT_FALSE(RecordSeam::project_running(testing::AppSeam::jobs(app)));
      // With its only job failed, the project stops and the status line reports that everything
      // ran.
      EXPECT_EQ(app.state().status_text, c.last_status);
    }
  }
}

// The second group of one account waits until the first one stops holding the account.
TEST_F(JobQueueTest, TwoGroupsOnOneAccountRunOneAfterTheOther) {
  // Three ways the first job releases the account: all videos captured, an error, or a login
  // failure.
  const std::vector<std::pair<std::string, std::function<void(AutomationTest&)>>> endings = {
      {"complete", [](AutomationTest& t) { t.capture(0, 2); }},
      {"error", [](AutomationTest& t) { t.status(t.job(0), "error"); }},
      {"needs_login", [](AutomationTest& t) { t.status(t.job(0), "needs_login"); }},
  };
  for (const auto& [name, end_first] : endings) {
    SCOPED_TRACE(name);
    // The job list and spawn record are reset per ending, and each round adds a fresh account so
    // rounds do not share one.
    jobs() = Json::array();
    f.spawner.started.clear();
    const std::string a = add_account("A-" + name);
    start({{"project_dir", path_text(make_project("两组-" + name, 2))},
           {"accounts", Json::array({a})},
           {"assignment_mode", "quota_smart"}});
    // quota_smart puts both groups on A; the first tick launches G1 only, and 5 s later G2 is
    // still queued because A is busy.
    f.loop.advance(100);
    EXPECT_EQ(spawned(), 1u);
    f.loop.advance(5000);
    EXPECT_EQ(spawned(), 1u);
    EXPECT_EQ(job(1)["status"], "queued");

    end_first(*this);
    // Once the first job ends, a tick within the next second launches G2 on the same account.
    f.loop.advance(1000);
    ASSERT_EQ(spawned(), 2u);
    EXPECT_EQ(spawned_account(1), a);
    EXPECT_EQ(job(1)["status"], "launching");
  }
}

TEST_F(JobQueueTest, AccountBusyElsewhereKeepsItsQueuedJobWaiting) {
  const std::string a = add_account("A");
  jobs().push_back(Json{{"id", "job_other"},
                        {"project_id", "proj_other"},
                        {"group", "别的组"},
                        {"group_folder", "/elsewhere"},
                        {"account_id", a},
                        {"status", "generating"},
                        {"segment_count", 0},
                        {"captured_video_count", 3}});  // expects 0 videos: never complete
  // The new group's job (index 1) cannot launch, because job_other still holds A.
  start({{"project_dir", path_text(make_project("p", 1))}});
  f.loop.advance(5000);
  EXPECT_EQ(spawned(), 0u);
  EXPECT_EQ(job(1)["status"], "queued");
  EXPECT_TRUE(project_running());

  // Stop pauses the queued job of this run but leaves the other project's generating job as it
  // was.
  queue().stop_project_automation();
  EXPECT_EQ(job(0)["status"], "generating");
  EXPECT_EQ(job(1)["status"], "paused");
}

// A guard fixture job: an empty project_id makes it count for any project. Its slots are numbered
// by global_segment, and captured sets how many videos exist.
Json seeded(const std::string& id, const fs::path& folder, const std::string& status, long long slots,
            long long captured) {
  Json slot_list = Json::array();
  for (long long i = 0; i < slots; ++i) slot_list.push_back(Json{{"global_segment", i + 1}});
  return Json{{"id", id},           {"project_id", ""},         {"group_folder", resolved(folder)},
              {"group", "G1"},      {"account_id", "acc_x"},    {"status", status},
              {"segment_count", 0}, {"video_slots", slot_list}, {"captured_video_count", captured}};
}

TEST_F(JobQueueTest, GuardRefusesGroupsWithVideosOrWorkInFlight) {
  add_account("A");
  const fs::path root = make_project("守卫", 1);
  struct Case {
    std::string status;
    long long slots, captured;
    std::string reason;
  };
  // Complete jobs read "已完成 n/n". Jobs with some videos read "已有 c/slots", with "?" when no slots
  // are known. Queued, submitted and launching jobs count as in flight.
  const std::vector<Case> cases = {
      {"generating", 4, 4, "已完成 4/4，禁止重复生成"},
      {"error", 4, 1, "已有 1/4 个视频，为防重复禁止整组重投"},
      {"paused", 0, 1, "已有 1/? 个视频，为防重复禁止整组重投"},
      {"queued", 4, 0, "已有正在执行的任务，禁止重复提交"},
      {"submitted", 4, 0, "已有正在执行的任务，禁止重复提交"},
      {"launching", 4, 0, "已有正在执行的任务，禁止重复提交"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + std::to_string(c.captured));
    jobs() = Json::array({seeded("job_seed", root / "G1", c.status, c.slots, c.captured)});
    const Json before = jobs();
    // The refusal lists a header line and then one line per refused group.
    EXPECT_EQ(failure([&] { start({{"project_dir", path_text(root)}}); }), "没有可安全启动的分组。\nG1：" + c.reason);
    EXPECT_EQ(jobs(), before) << "a refused start creates nothing";
  }
}

TEST_F(JobQueueTest, GuardSkipsRefusedGroupsAndLinksRepeatedOnes) {
  add_account("A");
  add_account("B");
  const fs::path root = make_project("重投", 2);
  // Neither G1 job has videos, so G1 may be restarted, and the newer paused job becomes its
  // retry_of.
  jobs().push_back(seeded("job_old_error", root / "G1", "error", 2, 0));
  jobs().push_back(seeded("job_newer_paused", root / "G1", "paused", 2, 0));
  Json by_name = seeded("job_g2_done", "/moved/away", "generating", 2, 2);
  by_name["group"] = "G2";  // matched by name although the folder moved
  jobs().push_back(by_name);

  const Json result = start({{"project_dir", path_text(root)}});
  EXPECT_EQ(result["skipped_duplicates"], Json::array({"G2：已完成 2/2，禁止重复生成"}));
  EXPECT_EQ(result["group_count"], 1);
  ASSERT_EQ(jobs().size(), 4u);
  EXPECT_EQ(job(3)["group"], "G1");
  EXPECT_EQ(job(3)["retry_of"], "job_newer_paused");
  EXPECT_EQ(job(3)["message"], "失败任务已重新建立，将完整重传提示词和全部资产");
  // Assignment runs over the kept groups only, so G1 gets the first account, A.
  EXPECT_EQ(job(3)["account_name"], "A") << "assignment runs over the kept groups only";
}

// 13 refused groups, but the message holds a header and 12 group lines (12 newlines), so G13 is
// left out.
TEST_F(JobQueueTest, GuardListsAtMostTwelveRefusals) {
  add_account("A");
  const fs::path root = make_project("十三组", 13);
  for (int g = 1; g <= 13; ++g) {
    Json j = seeded("job_" + std::to_string(g), root / ("G" + std::to_string(g)), "queued", 2, 0);
    j["group"] = "G" + std::to_string(g);
    jobs().push_back(j);
  }
  const std::string message = failure([&] { start({{"project_dir", path_text(root)}}); });
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 12);
  EXPECT_EQ(message.find("G13："), std::string::npos);
}

TEST_F(JobQueueTest, GuardConsidersOnlyTheSameProjectOrNone) {
  add_account("A");
  const fs::path root = make_project("范围", 1);
  // A job of another project at the same folder blocks a start with no project but not proj_mine.
  const Json other = seeded("job_other_project", root / "G1", "queued", 2, 0);
  Json owned = other;
  owned["project_id"] = "proj_other";
  jobs().push_back(owned);
  EXPECT_FALSE(queue().group_duplicate_guard("", Json{{"folder", resolved(root / "G1")}, {"group", "G1"}}).allowed)
      << "a start without a project sees every job";
  const GuardDecision mine =
      queue().group_duplicate_guard("proj_mine", Json{{"folder", resolved(root / "G1")}, {"group", "G1"}});
  EXPECT_TRUE(mine.allowed);
  EXPECT_EQ(mine.retry_of, "");
  // A job with an empty project id blocks proj_mine by group name alone, even when the query
  // folder is empty.
  jobs().push_back(other);  // a job of no project counts for every project
  EXPECT_FALSE(queue().group_duplicate_guard("proj_mine", Json{{"folder", ""}, {"group", "G1"}}).allowed);
  EXPECT_TRUE(queue().group_duplicate_guard("proj_mine", Json{{"folder", ""}, {"group", ""}}).allowed)
      << "empty folder and name match nothing";
}

// "yes" is accepted as true for dry_run. Preview jobs are created but never launched and do not
// stop the running project; the result carries no skipped_duplicates.
TEST_F(JobQueueTest, DryRunPreviewsWithoutDisturbingARun) {
  add_account("A");
  add_account("B");
  start({{"project_dir", path_text(make_project("运行中", 1))}, {"accounts", Json::array({"A"})}});
  f.loop.advance(100);
  ASSERT_EQ(spawned(), 1u);

  const fs::path preview_root = make_project("预览", 1, "P");
  const Json preview =
      start({{"project_dir", path_text(preview_root)}, {"accounts", Json::array({"B"})}, {"dry_run", "yes"}});
  EXPECT_EQ(preview["dry_run"], true);
  EXPECT_FALSE(preview.contains("skipped_duplicates"));
  ASSERT_EQ(jobs().size(), 2u);
  EXPECT_EQ(job(1)["status"], "preview");
  EXPECT_EQ(job(1)["message"], "模拟预览，不会打开浏览器");
  f.loop.advance(5000);
  EXPECT_EQ(spawned(), 1u);
  EXPECT_TRUE(project_running());
  EXPECT_EQ(job(0)["status"], "launching");

  // Previews are never handed out, and a real start of that group repeats the preview job.
  EXPECT_TRUE(poll(job(1)["account_id"].get<std::string>())["job"].is_null());
  // The guard lets the real start through and links it to the preview job through retry_of.
  start({{"project_dir", path_text(preview_root)}, {"accounts", Json::array({"B"})}});
  EXPECT_EQ(job(2)["retry_of"], job(1)["id"]);
}

// A dry run from idle creates only previews, so the project is not marked running and no tick
// spawns.
TEST_F(JobQueueTest, DryRunFromIdleLeavesTheAutomationStopped) {
  add_account("A");
  start(
      {{"project_dir", path_text(make_project("空闲预览", 2))}, {"dry_run", true}, {"assignment_mode", "round_robin"}});
  EXPECT_FALSE(project_running());
  f.loop.advance(3000);
  EXPECT_EQ(spawned(), 0u);
}

// Only feeding statuses, queued through ready, become paused with the stop message; all other
// statuses and their messages stay as they were.
TEST_F(JobQueueTest, StopPausesFeedingJobsOnly) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"queued", "paused"},   {"launching", "paused"},        {"preparing", "paused"},      {"uploading", "paused"},
      {"ready", "paused"},    {"submitted", "submitted"},     {"generating", "generating"}, {"error", "error"},
      {"preview", "preview"}, {"needs_login", "needs_login"},
  };
  for (const auto& [from, to] : expected) {
    jobs().push_back(Json{{"id", "job_" + from}, {"status", from}, {"message", "m"}, {"account_id", "acc"}});
  }
  // The running flag and task count are set by hand to check that stop clears both.
  project_running() = true;
  running_tasks() = 4;
  EXPECT_EQ(app().actions().handle("stop_project", Json::object()), (Json{{"stopped", true}}));
  EXPECT_FALSE(project_running());
  EXPECT_EQ(running_tasks(), 0);
  const Json saved = read_json(app().data().project_jobs_file(), Json());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(job(i)["status"], expected[i].second);
    EXPECT_EQ(job(i)["message"], expected[i].second == "paused" ? "用户已停止项目自动投喂" : "m");
    EXPECT_EQ(saved[i]["status"], expected[i].second);
  }
}

TEST_F(JobQueueTest, RestartKeepsQueuedPausesFeedingAndDoesNotRun) {
  const std::string a = add_account("A");
  const std::string b = add_account("B");
  // The file holds a launching job, a queued job, a job with wrongly typed fields and a bare
  // string; the list below keeps all four.
  const Json file = Json::array({
      Json{{"id", "job_launching"}, {"status", "launching"}, {"account_id", a}, {"group", "x"}},
      Json{{"id", "job_queued"}, {"status", "queued"}, {"account_id", b}, {"group", "y"}, {"account_name", "B"}},
      Json{{"id", "job_wrong_types"}, {"status", 7}, {"account_id", Json::array()}, {"progress", "??"}},
      "not a job",
  });
  write_json(app().data().project_jobs_file(), file);
  project_running() = true;
  // Choosing the data root reloads the file: launching becomes paused, queued stays queued, and
  // the project is not running.
  app().choose_data_root(f.data_root());

  EXPECT_EQ(job(0)["status"], "paused");
  EXPECT_EQ(job(1)["status"], "queued");
  EXPECT_FALSE(project_running());
  f.loop.advance(5000);
  EXPECT_EQ(spawned(), 0u);
  EXPECT_EQ(queue().list_project_jobs()["jobs"].size(), 4u);

  // The next real start of any project also launches the queued job of the earlier batch.
  start({{"project_dir", path_text(make_project("新批次", 1, "N"))}, {"accounts", Json::array({a})}});
  f.loop.advance(100);
  ASSERT_EQ(spawned(), 2u);
  EXPECT_EQ(spawned_account(0), b);
  EXPECT_EQ(job(1)["status"], "launching");
}

// 199 old jobs plus 2 new make 201; the oldest, job_old0, is dropped, both in memory and in the
// file.
TEST_F(JobQueueTest, TheNewestTwoHundredJobsRemain) {
  add_account("A");
  for (int i = 0; i < 199; ++i) {
    jobs().push_back(Json{{"id", "job_old" + std::to_string(i)}, {"status", "error"}, {"group", "old"}});
  }
  start({{"project_dir", path_text(make_project("满", 2))}, {"assignment_mode", "quota_smart"}});
  ASSERT_EQ(jobs().size(), 200u);
  EXPECT_EQ(job(0)["id"], "job_old1");
  EXPECT_EQ(read_json(app().data().project_jobs_file(), Json()).size(), 200u);
}

TEST_F(JobQueueTest, ALaunchFailureFailsOnlyItsJob) {
  add_account("A");
  add_account("B");
  add_account("C");
  // This makes the second spawn, G2 on B, fail; the others still launch.
  f.spawner.fail_on_call = 1;
  start({{"project_dir", path_text(make_project("失败", 3))}});
  f.loop.advance(100);
  EXPECT_EQ(spawned(), 3u);
  EXPECT_EQ(job(0)["status"], "launching");
  EXPECT_EQ(job(1)["status"], "error");
  EXPECT_FALSE(job(1)["message"].get<std::string>().empty());
  EXPECT_EQ(job(2)["status"], "launching");
  EXPECT_TRUE(project_running());
  // The failed launch adds no running task, so three spawns give two tasks.
  EXPECT_EQ(running_tasks(), 2) << "only the browsers that started run a task";
  bool logged = false;
  for (const auto& log : f.logs()) {
    logged |= log.error && log.message == "【失败】G2 · B\n失败原因：" + job(1)["message"].get<std::string>();
  }
  EXPECT_TRUE(logged);

  // Without a browser every launch fails with the launcher's message.
  state().browser_paths["chrome"] = "";
  start({{"project_dir", path_text(make_project("无浏览器", 1, "N"))}, {"accounts", Json::array({"B"})}});
  f.loop.advance(100);
  EXPECT_EQ(job(3)["status"], "error");
  EXPECT_EQ(job(3)["message"], "请先在顶部选择有效的 Chrome 或 Edge 程序");
}

// A browser whose extension never reaches the desk: 60 s after the launch its job fails with
// the reason, its account takes its next job, and the row offers "重新生成". Jobs whose
// extension answered are left alone.
TEST_F(JobQueueTest, ALaunchWhoseExtensionNeverConnectsFailsAfterSixtySeconds) {
  const std::string a = add_account("A"), b = add_account("B"), c = add_account("C");
  // X's two groups both go to A, so X2 stays queued; Y runs on B and Z runs on C.
  start({{"project_dir", path_text(make_project("无扩展", 2, "X"))},
         {"accounts", Json::array({a})},
         {"assignment_mode", "quota_smart"}});
  start({{"project_dir", path_text(make_project("有扩展", 1, "Y"))}, {"accounts", Json::array({b})}});
  start({{"project_dir", path_text(make_project("已连接", 1, "Z"))}, {"accounts", Json::array({c})}});
  f.loop.advance(100);
  ASSERT_EQ(spawned(), 3u);
  ASSERT_EQ(job(1)["status"], "queued");

  f.loop.advance(30000);
  EXPECT_EQ(poll(b)["job"]["id"], job(2)["id"]) << "B's extension collects its job";
  testing::AppSeam::browsers(app()).extension_links().seen(c);  // C's extension is there, its job not yet handed out
  // The launch came at 100 ms, so now (60,099 ms) is 59,999 ms after it and A's job still reads
  // launching.
  f.loop.advance(29999);
  EXPECT_EQ(job(0)["status"], "launching") << "60 s after the launch, not yet";

  f.loop.advance(1);
  EXPECT_EQ(job(0)["status"], "error");
  const std::string message = job(0)["message"];
  EXPECT_EQ(message.rfind("扩展未连接：账号“A”的浏览器启动 60 秒后，Orlenta 扩展仍未连接工作台。", 0), 0u) << message;
  EXPECT_NE(message.find("可点击“重新生成”"), std::string::npos) << message;
  // A failed launch resets progress to 0 and records a machine-readable reason next to the
  // message.
  EXPECT_EQ(job(0)["failure_reason"], "EXTENSION_NOT_CONNECTED_WITHIN_60_SECONDS");
  EXPECT_EQ(job(0)["progress"], 0);
  EXPECT_EQ(read_json(app().data().project_jobs_file(), Json())[0]["status"], "error");
  bool logged = false;
  for (const auto& log : f.logs()) {
    logged |= log.error && log.message.rfind("【失败】X1 · A\n失败原因：" + message + "\n时间：", 0) == 0;
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(project_group_runtime(&job(0), f.clock.now()).action, "重新生成");
  // B's job was collected, so it moved on to preparing; C's extension was seen, so its job stays
  // launching.
  EXPECT_EQ(job(2)["status"], "preparing");
  EXPECT_EQ(job(3)["status"], "launching") << "its extension connected";
  EXPECT_TRUE(project_running());

  // The timed-out job released A, so the next tick launches X2 on it.
  f.loop.advance(100);
  ASSERT_EQ(spawned(), 4u) << "the account is free for its next job";
  EXPECT_EQ(spawned_account(3), a);
  EXPECT_EQ(job(1)["status"], "launching");
}

// G1 expects no videos, so capturing 5 never completes it, and G2 stays queued behind it on A.
TEST_F(JobQueueTest, AJobExpectingNoVideosKeepsItsAccountBusy) {
  const std::string a = add_account("A");
  const fs::path root = f.home / "projects" / u8_path("零");
  make_group(root / "G1", 0);
  make_group(root / "G2");
  start({{"project_dir", path_text(root)}, {"accounts", Json::array({a})}, {"assignment_mode", "quota_smart"}});
  f.loop.advance(100);
  EXPECT_EQ(expected_videos(job(0)), 0);
  capture(0, 5);
  f.loop.advance(5000);
  EXPECT_FALSE(project_job_complete(job(0)));
  EXPECT_EQ(job(1)["status"], "queued");
}

// Capturing 1 of 2 videos moves the job to generating, and the run continues while a video is
// missing.
TEST_F(JobQueueTest, TheRunEndsAtTheTickAfterTheLastJobCompletes) {
  add_account("A");
  start({{"project_dir", path_text(make_project("收尾", 1))}});
  f.loop.advance(100);
  status(job(0), "submitted");
  capture(0, 1);
  EXPECT_EQ(job(0)["status"], "generating");
  f.loop.advance(5000);
  EXPECT_TRUE(project_running()) << "a job with videos still missing holds the run";

  // The second capture completes the job without a status change; the run ends only at the
  // following tick, 100 ms later.
  capture(0, 2);
  EXPECT_TRUE(project_running());
  EXPECT_EQ(job(0)["status"], "generating") << "completion is not a status";
  f.loop.advance(100);
  EXPECT_FALSE(project_running());
  EXPECT_EQ(running_tasks(), 0);
  EXPECT_EQ(state().status_text, "项目自动投喂已全部执行");
}

TEST_F(JobQueueTest, ATickInProgressTurnsAwayASecondOne) {
  add_account("A");
  start({{"project_dir", path_text(make_project("重入", 1))}});
  // While a tick is flagged in progress, the next tick returns without launching.
  project_launching() = true;
  f.loop.advance(100);
  EXPECT_EQ(spawned(), 0u);
  EXPECT_EQ(job(0)["status"], "queued");
  project_launching() = false;
  // A direct call launches the queued job and clears the flag on exit.
  queue().launch_next_project_job();
  EXPECT_EQ(spawned(), 1u);
  EXPECT_FALSE(project_launching()) << "cleared when the tick ends";
}

TEST_F(JobQueueTest, StartsAProjectRecordWithItsSettings) {
  add_account("A");
  const std::string b = add_account("B");
  const fs::path root = make_project("记录", 2);
  // The record's settings replace the defaults: quota_smart, only account B, no auto-submit and
  // its own output folder.
  testing::AppSeam::projects(app()).create({.name = "记录项目",
                           .project_dir = path_text(root),
                           .assignment_mode = "quota_smart",
                           .account_pool = {"B"},
                           .auto_submit = false,
                           .output_dir = path_text(f.home / "out")});
  const std::string project_id = testing::AppSeam::projects(app()).records()[0]["id"].get<std::string>();
  EXPECT_EQ(failure([&] { start({{"project", "无此项目"}}); }), "没有找到项目：无此项目");
  EXPECT_TRUE(jobs().empty());

  // "否" is read as false for auto_download; the project's name and id are stamped on each job.
  const Json result = start({{"project_id", project_id}, {"auto_download", "否"}});
  EXPECT_EQ(result["project_id"], project_id);
  EXPECT_EQ(result["assignment_mode"], "quota_smart");
  EXPECT_EQ(result["output_dir"], path_text(f.home / "out"));
  ASSERT_EQ(jobs().size(), 2u);
  for (const auto& j : jobs()) {
    EXPECT_EQ(j["project_id"], project_id);
    EXPECT_EQ(j["project_name"], "记录项目");
    EXPECT_EQ(j["account_id"], b);
    EXPECT_EQ(j["auto_submit"], false);
    EXPECT_EQ(j["auto_download"], false);
  }
  // The same group folder in a start without the record is still guarded by those jobs.
  EXPECT_EQ(failure([&] {
              // A start without the record, limited to G1, still sees the record's queued job at
              // that folder and is refused.
              start({{"project_dir", path_text(root)}, {"groups", Json::array({path_text(root / "G1")})}});
            }),
            "没有可安全启动的分组。\nG1：已有正在执行的任务，禁止重复提交");
}

TEST_F(JobQueueTest, ControlActions) {
  add_account("A");
  // A missing project folder yields status 400 with the resolved path in the error, and no jobs
  // are created.
  const Json refused =
      app().actions().envelope("start_project", Json{{"project_dir", path_text(f.home / u8_path("无"))}});
  EXPECT_EQ(refused["status"], 400);
  EXPECT_EQ(refused["error"], "项目目录不存在：" + resolved(f.home / u8_path("无")));
  EXPECT_TRUE(jobs().empty());

  // 120 old jobs plus 1 new make 121; the listing returns the last 100, so it starts at job_21 and
  // ends with the new G1 job.
  for (int i = 0; i < 120; ++i) jobs().push_back(Json{{"id", "job_" + std::to_string(i)}, {"status", "error"}});
  const Json started =
      app().actions().handle("start_project", Json{{"project_dir", path_text(make_project("动作", 1))}});
  EXPECT_EQ(started["group_count"], 1);
  const Json listed = app().actions().handle("list_project_jobs", Json::object());
  EXPECT_EQ(listed["running"], true);
  ASSERT_EQ(listed["jobs"].size(), 100u);
  EXPECT_EQ(listed["jobs"][0]["id"], "job_21");
  EXPECT_EQ(listed["jobs"][99]["group"], "G1");
  EXPECT_EQ(listed["jobs"][99]["expected_video_count"], 2);
  EXPECT_EQ(listed["jobs"][0]["download_status"], "等待视频");
}

}  // namespace
}  // namespace tav::testing
