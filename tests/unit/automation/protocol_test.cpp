/*
 * Tests the exchange between the browser extension and the project automation. A poll hands an
 * account its launched job, status reports move the job through preparing, uploading, ready,
 * submitted and generating, and a watchdog fails a submitted job that is not confirmed by its
 * deadline. Each test launches jobs through the fixture, then sends polls and reports through
 * protocol(). It checks the job in the queue, the reply, the log and the jobs file. Time comes
 * from the fixture's fake clock and loop, so deadlines and ticks are reached by advancing the
 * loop.
 */
#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/automation/job_rules.h"
#include "desk/core/data_root.h"
#include "tests/unit/automation/automation_fixture.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// launch_one adds one account, starts a one-group project with any extra request fields such as
// auto_submit, and advances 100 ms so the first launcher tick has moved the job to launching.
class ProtocolTest : public AutomationTest {
 protected:
  // One account with one launched job.
  void launch_one(Json request = Json::object()) {
    account = add_account("A");
    request["project_dir"] = path_text(make_project("协议", 1));
    start(request);
    f.loop.advance(100);
    ASSERT_EQ(job(0)["status"], "launching");
  }
  std::string account;
};

TEST_F(ProtocolTest, PollHandsOutTheJobOnlyWhileRunning) {
  launch_one();
  // While the project is not running, a poll returns no job and leaves the status alone; an empty
  // account id gets no job even while running.
  project_running() = false;
  EXPECT_EQ(poll(account), (Json{{"job", nullptr}, {"running", false}}));
  EXPECT_EQ(job(0)["status"], "launching");
  project_running() = true;
  EXPECT_EQ(poll(""), (Json{{"job", nullptr}, {"running", true}}));

  // The first poll hands out the job's id, group and prompt with its SHA-256, the auto_submit
  // flag, the expected video count, and the attachments by index, name, kind and size. It also
  // moves the job to preparing.
  const Json first = poll(account);
  EXPECT_EQ(first["running"], true);
  const Json& hand_out = first["job"];
  EXPECT_EQ(hand_out["id"], job(0)["id"]);
  EXPECT_EQ(hand_out["group"], "G1");
  EXPECT_EQ(hand_out["prompt"], job(0)["prompt"]);
  EXPECT_EQ(hand_out["prompt_sha256"], sha256_hex(job(0)["prompt"].get<std::string>()));
  EXPECT_EQ(hand_out["auto_submit"], true);
  EXPECT_EQ(hand_out["expected_videos"], 2);
  EXPECT_EQ(hand_out["attachments"],
            Json::array({Json{{"index", 0}, {"name", "01.png"}, {"kind", "image"}, {"size", 9}},
                         Json{{"index", 1}, {"name", "02.mp3"}, {"kind", "audio"}, {"size", 9}}}));
  // The hand-out carries no local path, as checked by searching its dump for the home directory.
  EXPECT_EQ(hand_out.dump().find(f.home.path().string()), std::string::npos) << "no paths leave";
  EXPECT_EQ(job(0)["status"], "preparing");
  EXPECT_EQ(job(0)["message"], "浏览器已接单，准备提示词和资产");

  // Polling again before any report returns the same job; once an upload is reported, the job is
  // no longer handed out.
  EXPECT_EQ(poll(account)["job"], hand_out) << "a reloaded page gets the same job";
  status(job(0), "uploading", {{"progress", 10}});
  EXPECT_TRUE(poll(account)["job"].is_null());
}

TEST_F(ProtocolTest, PollGivesTheOlderOfTwoJobs) {
  launch_one();
  // A second, preparing job placed ahead of the launched one in the list is the one handed out.
  Json older = job(0);
  older["id"] = "job_older";
  older["status"] = "preparing";
  jobs().insert(jobs().begin(), older);
  EXPECT_EQ(poll(account)["job"]["id"], "job_older");
}

TEST_F(ProtocolTest, ReportsMustNameTheJobOfTheirAccount) {
  launch_one();
  const Json before = job(0);
  // A report naming another account's job, an unknown job id, an unknown or wrongly written
  // status, or no status at all is refused, and the job stays exactly as before.
  Json report{{"job_id", job(0)["id"]}, {"account_id", "acc_other"}, {"status", "uploading"}};
  EXPECT_EQ(failure([&] { protocol().report(status_report(report)); }), "找不到对应项目任务");
  report["account_id"] = account;
  report["job_id"] = "job_missing";
  EXPECT_EQ(failure([&] { protocol().report(status_report(report)); }), "找不到对应项目任务");
  for (const char* bad : {"done", "", "GENERATING ", "preview"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure([&] { status(job(0), bad); }), "项目状态无效");
  }
  EXPECT_EQ(failure([&] {
              protocol().report(status_report(Json{{"job_id", job(0)["id"]}, {"account_id", account}}));
            }),
            "项目状态无效");
  EXPECT_EQ(job(0), before);
}

TEST_F(ProtocolTest, ProgressAndMessageRules) {
  launch_one();
  // Cases apply in order to the same job, so each stored value follows from the ones before;
  // absent means the report has no progress key.
  struct Case {
    Json progress;
    bool absent;
    long long stored;  // after this report, following the ones before
  };
  // Starting from 7: "abc" keeps 7, 150 clamps to 100, -5 to 0, "42" gives 42, 3.9 truncates to 3,
  // null, an array or no key keep 3, and -0.5 gives 0. Booleans keep the old value, huge numbers
  // or digit strings clamp to 0 or 100, and " +64 " is read as 64.
  const std::vector<Case> cases = {
      {"abc", false, 7},
      {150, false, 100},
      {-5, false, 0},
      {"42", false, 42},
      {3.9, false, 3},
      {nullptr, false, 3},
      {Json::array(), false, 3},
      {nullptr, true, 3},
      {-0.5, false, 0},
      // Neither a number nor a text: true and false keep the old progress. Numbers of any size
      // clamp.
      {true, false, 0},
      {1e30, false, 100},
      {false, false, 100},
      {-1e30, false, 0},
      {"99999999999999999999", false, 100},
      {Json(18446744073709551615ULL), false, 100},
      {"-99999999999999999999", false, 0},
      {" +64 ", false, 64},
  };
  job(0)["progress"] = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress.dump());
    Json extra = Json::object();
    if (!c.absent) extra["progress"] = c.progress;
    status(job(0), "uploading", extra);
    EXPECT_EQ(job(0)["progress"], c.stored);
  }
  // A stored 250 is clamped to 100 by a report that sends no progress.
  job(0)["progress"] = 250;  // written by an older version
  status(job(0), "uploading");
  EXPECT_EQ(job(0)["progress"], 100) << "an absent progress clamps the old one";

  // Messages are cut to 500 code points, not bytes, so 600 Chinese characters keep 500; an empty
  // message is replaced by the status word.
  status(job(0), "uploading", {{"message", std::string(600, 'x')}});
  EXPECT_EQ(job(0)["message"], std::string(500, 'x'));
  std::string chinese;
  for (int i = 0; i < 600; ++i) chinese += "字";
  status(job(0), "preparing", {{"message", chinese}});
  EXPECT_EQ(code_point_length(job(0)["message"].get<std::string>()), 500u);
  status(job(0), "uploading", {{"message", ""}});
  EXPECT_EQ(job(0)["message"], "uploading") << "no message gives the status word";
}

TEST_F(ProtocolTest, SubmittedStartsTheDeadlineAndATickLater) {
  launch_one();
  poll(account);
  const double clicked = f.clock.now();
  // A submitted report stores progress 100 whatever was sent, appends the wait notice to the
  // message, and sets the deadline to the click time plus 300 s. The job is written to the file at
  // once.
  const Json reply = status(job(0), "submitted", {{"message", "已点击生成"}, {"progress", 30}});
  EXPECT_EQ(reply["running"], true);
  EXPECT_EQ(reply["job"]["status"], "submitted");
  EXPECT_EQ(reply["job"]["progress"], 100);
  EXPECT_EQ(job(0)["message"], "已点击生成，等待豆包确认生成（最长300秒）");
  EXPECT_EQ(job(0)["generation_deadline_epoch"].get<double>(), clicked + 300);
  EXPECT_EQ(job(0)["generation_confirmed_at"], "");
  EXPECT_EQ(f.logs().back().message, "G1 · A：已点击生成") << "the log keeps the extension's words";
  EXPECT_EQ(read_json(app().data().project_jobs_file(), Json())[0]["generation_deadline_epoch"],
            job(0)["generation_deadline_epoch"]);

  // The tick 1200 ms later sees the job complete and ends the run; nothing runs earlier.
  job(0)["captured_video_count"] = 2;
  f.loop.advance(1199);
  EXPECT_TRUE(project_running());
  f.loop.advance(1);
  EXPECT_FALSE(project_running());
}

TEST_F(ProtocolTest, GeneratingNeedsASubmittedJob) {
  launch_one();
  // generating is refused unless the job is submitted, and the refusal leaves the job unchanged.
  status(job(0), "uploading");
  const Json before = job(0);
  EXPECT_EQ(failure([&] { status(job(0), "generating"); }), "当前任务不在等待生成确认状态");
  EXPECT_EQ(job(0), before);

  status(job(0), "submitted");
  running_tasks() = 2;
  // The status is accepted with surrounding spaces, records the confirmation time and resets
  // running_tasks to 0.
  const Json reply = status(job(0), " generating ");
  EXPECT_EQ(reply["job"]["status"], "generating");
  EXPECT_EQ(reply["job"]["progress"], 100);
  EXPECT_EQ(reply["job"]["message"], "已识别到豆包生成状态");
  EXPECT_EQ(reply["running"], true);
  EXPECT_EQ(job(0)["generation_confirmed_at"], f.clock.local_time_text());
  EXPECT_EQ(running_tasks(), 0);

  // While generating, progress is kept within 1 to 100: 55.9 gives 55, -3 gives 1 and 400 gives
  // 100. In this sequence, 0 and values with no number leave 100.
  const std::vector<std::pair<Json, long long>> progress = {{0, 100},    {"", 100},   {nullptr, 100}, {"abc", 100},
                                                            {55.9, 55},  {"7", 7},    {-3, 1},        {400, 100},
                                                            {true, 100}, {1e30, 100}, {-1e30, 1}};
  for (const auto& [sent, stored] : progress) {
    SCOPED_TRACE(sent.dump());
    status(job(0), "generating", {{"progress", sent}});
    EXPECT_EQ(job(0)["progress"], stored);
  }
}

TEST_F(ProtocolTest, WatchdogFailsAnUnconfirmedJobAtTheDeadline) {
  launch_one();
  // Advancing 450 ms puts the click between watchdog runs; the loop then steps 100 ms at a time
  // until the status changes or 5 s past the deadline.
  f.loop.advance(450);  // the click lands between two watchdog runs
  status(job(0), "submitted");
  const double deadline = job(0)["generation_deadline_epoch"].get<double>();
  while (job(0)["status"] == "submitted" && f.clock.now() < deadline + 5) f.loop.advance(100);
  ASSERT_EQ(job(0)["status"], "error");
  ASSERT_GE(f.clock.now(), deadline);
  EXPECT_LT(f.clock.now() - deadline, 1.1) << "failed at the first run at or after the deadline";
  EXPECT_EQ(job(0)["progress"], 0);
  // The timeout fails the job with progress 0, a fixed reason code and message, stops the run,
  // logs an error entry and writes the file.
  EXPECT_EQ(job(0)["failure_reason"], "GENERATION_NOT_CONFIRMED_WITHIN_300_SECONDS");
  EXPECT_EQ(job(0)["message"], "点击生成后超过300秒仍未识别到豆包生成状态，请点击“重新生成”完整重传提示词和资产");
  EXPECT_FALSE(project_running());
  EXPECT_EQ(f.logs().back().message, "【失败】G1 · A\n失败原因：" + job(0)["message"].get<std::string>() +
                                                "\n时间：" + job(0)["updated_at"].get<std::string>());
  EXPECT_TRUE(f.logs().back().error);
  EXPECT_EQ(read_json(app().data().project_jobs_file(), Json())[0]["status"], "error");
}

TEST_F(ProtocolTest, FirstVideoConfirmsGenerationAndTheRunGoesOn) {
  launch_one();
  status(job(0), "submitted");
  running_tasks() = 1;
  // The video count is set without a report; the tick within the next second confirms the job, and
  // 400 s later it is still generating.
  job(0)["captured_video_count"] = 1;  // written by the video library without telling us
  f.loop.advance(1000);
  EXPECT_EQ(job(0)["status"], "generating");
  EXPECT_EQ(job(0)["message"], "已检测到视频结果，确认豆包正在生成");
  EXPECT_EQ(job(0)["progress"], 100);
  EXPECT_TRUE(project_running());
  EXPECT_EQ(running_tasks(), 0);
  f.loop.advance(400 * 1000);
  EXPECT_EQ(job(0)["status"], "generating") << "a confirmed job is not failed later";
}

TEST_F(ProtocolTest, TheVideoCallbackConfirmsAtOnce) {
  launch_one();
  status(job(0), "submitted");
  // The capture callback confirms the job and writes the file without waiting for a tick.
  capture(0, 1);
  EXPECT_EQ(job(0)["status"], "generating");
  EXPECT_EQ(read_json(app().data().project_jobs_file(), Json())[0]["status"], "generating");
}

TEST_F(ProtocolTest, VideoReportsConfirmAndCompleteThroughTheVideoLibrary) {
  launch_one();
  status(job(0), "submitted");
  const std::string id = job(0)["id"].get<std::string>();
  // Two video reports through the video library: the first confirms generation, and the second
  // reaches the expected 2 and completes the job. The next tick then ends the run.
  testing::AppSeam::videos(app()).record_video(
      parse_video_report(Json{{"account_id", account}, {"url", "https://v.example/1.mp4"}, {"job_id", id}}));
  EXPECT_EQ(job(0)["status"], "generating");
  EXPECT_TRUE(project_running());
  testing::AppSeam::videos(app()).record_video(
      parse_video_report(Json{{"account_id", account}, {"url", "https://v.example/2.mp4"}, {"job_id", id}}));
  EXPECT_TRUE(project_job_complete(job(0)));
  f.loop.advance(100);
  EXPECT_FALSE(project_running()) << "the freed account ends the run at the next tick";
}

TEST_F(ProtocolTest, DeadlinesSurviveARestart) {
  // The jobs are written before the data root is chosen, so they come in as a load. A passed
  // deadline fails at once, while a future one, even one stored as text, waits. A missing deadline
  // is taken from updated_at plus 300 s, or from created_at when updated_at cannot be read. When
  // neither is given, it is taken from the clock at the check one second in.
  const double now = f.clock.now();
  write_json(
      app().data().project_jobs_file(),
      Json::array({
          Json{{"id", "job_passed"}, {"status", "submitted"}, {"generation_deadline_epoch", now - 5}},
          Json{{"id", "job_waiting"}, {"status", "submitted"}, {"generation_deadline_epoch", now + 100}},
          Json{{"id", "job_text"}, {"status", "submitted"}, {"generation_deadline_epoch", std::to_string(now + 100)}},
          Json{{"id", "job_old"},
               {"status", "submitted"},
               {"updated_at", f.clock.local_time_text()},
               {"created_at", "2020-01-01 00:00:00"}},
          Json{{"id", "job_ancient"},
               {"status", "submitted"},
               {"updated_at", "坏"},
               {"created_at", "2020-01-01 00:00:00"}},
          Json{{"id", "job_unknown"}, {"status", "submitted"}},
      }));
  app().choose_data_root(f.data_root());
  EXPECT_EQ(job(1)["status"], "submitted");
  f.loop.advance(1000);
  EXPECT_EQ(job(0)["status"], "error");
  EXPECT_EQ(job(1)["status"], "submitted");
  EXPECT_EQ(job(2)["status"], "submitted");
  EXPECT_EQ(job(3)["status"], "submitted");
  EXPECT_EQ(job(4)["status"], "error") << "created_at counts when updated_at cannot be read";
  EXPECT_EQ(job(5)["status"], "submitted");
  // Computed deadlines are stored, so later changes of updated_at do not move them.
  EXPECT_EQ(job(3)["generation_deadline_epoch"].get<double>(), now + 300);
  EXPECT_NEAR(job(5)["generation_deadline_epoch"].get<double>(), now + 1 + 300, 0.01);
  EXPECT_EQ(read_json(app().data().project_jobs_file(), Json())[5]["generation_deadline_epoch"],
            job(5)["generation_deadline_epoch"]);
  // The computed deadline is already stored, so a later updated_at does not move it and the job
  // still fails 300 s after load.
  job(3)["updated_at"] = "2030-01-01 00:00:00";
  f.loop.advance(301 * 1000);
  EXPECT_EQ(job(1)["status"], "error");
  EXPECT_EQ(job(2)["status"], "error");
  EXPECT_EQ(job(3)["status"], "error");
  EXPECT_EQ(job(5)["status"], "error");
}

TEST_F(ProtocolTest, AFailureReportKeepsTheOtherAccountsGoing) {
  // Round robin puts three groups on two accounts, so G3 waits for A. An error on G1 keeps the run
  // going, and the next tick gives A its G3, making three spawns.
  const std::string a = add_account("A"), b = add_account("B");
  start({{"project_dir", path_text(make_project("三组", 3))},
         {"accounts", Json::array({a, b})},
         {"assignment_mode", "round_robin"}});
  f.loop.advance(100);
  ASSERT_EQ(job(2)["status"], "queued");
  const Json reply = status(job(0), "error", {{"message", "上传失败"}});
  EXPECT_EQ(reply["running"], true);
  EXPECT_TRUE(project_running());
  EXPECT_EQ(f.logs().back().message,
            "【失败】G1 · A\n失败原因：上传失败\n时间：" + job(0)["updated_at"].get<std::string>());
  f.loop.advance(100);
  EXPECT_EQ(job(2)["status"], "launching") << "A took its next group";
  EXPECT_EQ(spawned(), 3u);
}

TEST_F(ProtocolTest, AFailureAfterAStopDoesNotRestartTheAutomation) {
  const std::string a = add_account("A"), b = add_account("B");
  start({{"project_dir", path_text(make_project("停止", 2))}});
  f.loop.advance(100);
  status(job(0), "submitted");
  // After a stop, an error report on the other job does not restart the automation.
  queue().stop_project_automation();
  const Json reply = status(job(1), "error");
  EXPECT_EQ(reply["running"], false);
  EXPECT_FALSE(project_running());
}

TEST_F(ProtocolTest, AStoppedJobStaysStoppedAndTheReplyTellsTheExtension) {
  launch_one();
  poll(account);
  // feed is true while the project runs; after the stop, every working report is answered with
  // feed false and the paused job, and nothing about it moves.
  EXPECT_EQ(status(job(0), "uploading", {{"progress", 40}})["feed"], true);
  queue().stop_project_automation();
  ASSERT_EQ(job(0)["status"], "paused");
  const Json stopped = job(0);

  // The extension had not heard of the stop yet: every further step of its feed is answered
  // with the stopped job, and nothing about the job moves.
  for (const char* step : {"uploading", "ready", "submitted", "preparing"}) {
    SCOPED_TRACE(step);
    const Json reply = status(job(0), step, {{"progress", 90}, {"message", "已上传 2/2"}});
    EXPECT_EQ(reply["feed"], false);
    EXPECT_EQ(reply["job"]["status"], "paused");
    EXPECT_EQ(reply["job"]["message"], "用户已停止项目自动投喂");
    EXPECT_EQ(job(0), stopped);
  }
  EXPECT_FALSE(job(0).contains("generation_deadline_epoch"));
  EXPECT_FALSE(project_running());

  // "generating" needs a submitted job; a failure is still told.
  EXPECT_EQ(failure([&] { status(job(0), "generating"); }), "当前任务不在等待生成确认状态");
  // A failure status is still recorded on a stopped job, with feed false.
  const Json failed = status(job(0), "needs_login", {{"message", "豆包要求登录"}});
  EXPECT_EQ(failed["feed"], false);
  EXPECT_EQ(job(0)["status"], "needs_login");
}

TEST_F(ProtocolTest, TheReplySaysWhetherTheExtensionGoesOn) {
  launch_one();
  poll(account);
  // Every working status keeps the feed going; only error ends it.
  const struct {
    const char* status;
    bool feed;
  } cases[] = {{"preparing", true}, {"uploading", true}, {"ready", true},
               {"submitted", true}, {"generating", true}, {"error", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status(job(0), c.status)["feed"], c.feed);
  }
}

TEST_F(ProtocolTest, ReadyWithoutAutoSubmitStopsTheAutomation) {
  // With auto_submit off, ready stops the automation and resets running_tasks; with auto_submit
  // on, the same report keeps it running.
  launch_one({{"auto_submit", false}});
  running_tasks() = 1;
  const Json reply = status(job(0), "ready");
  EXPECT_EQ(reply["running"], false);
  EXPECT_EQ(reply["job"]["auto_submit"], false);
  EXPECT_EQ(running_tasks(), 0);

  project_running() = true;
  job(0)["auto_submit"] = true;
  EXPECT_EQ(status(job(0), "ready")["running"], true);
}

TEST_F(ProtocolTest, ReportsReachTheExtensionThroughTheControlQueue) {
  launch_one();
  // Through the actions envelope, a poll's reply sits under result, and a refused report comes
  // back as ok false with status 400 and the error text.
  const Json polled = app().actions().envelope("automation_poll", Json{{"account_id", account}, {"key", "k"}});
  EXPECT_EQ(polled["result"]["job"]["id"], job(0)["id"]);
  const Json refused = app().actions().envelope(
      "automation_status", Json{{"job_id", job(0)["id"]}, {"account_id", account}, {"status", "done"}});
  EXPECT_EQ(refused, (Json{{"ok", false}, {"status", 400}, {"error", "项目状态无效"}}));
}

}  // namespace
}  // namespace tav::testing
