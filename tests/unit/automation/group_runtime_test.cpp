/*
 * Tests how a stored job record becomes the status text, action label and colour tone of its group
 * row. The tests also cover the failure line built from that result and the lookup of a group's
 * newest job. project_group_runtime gets hand-built jobs, a fixed clock and, in one part, a
 * download-progress callback. Each projected status is also passed to runtime_tone, which shows
 * the tone can be rebuilt from the text alone. The lookup tests run latest_project_group_job and
 * the LatestGroupJobs index over small job lists in which later entries count as newer.
 */
#include <gtest/gtest.h>

#include "desk/automation/group_runtime.h"

namespace tav {
namespace {

// A fixed value passed as "now"; deadlines below are offsets from it, so each countdown comes out
// as an exact whole number of seconds.
constexpr double kNow = 1767225600.0;

// With slots > 0 the job gets a video_slots list of that length, numbered from 1. With 0 the list
// is left out, so the expected count comes from segment_count or stays unknown (shown as a bare
// count, e.g. "生成中 2").
Json job(const std::string& status, long long captured, long long slots, Json extra = Json::object()) {
  Json j{{"status", status}, {"captured_video_count", captured}};
  if (slots > 0) {
    Json list = Json::array();
    for (long long i = 0; i < slots; ++i) list.push_back(Json{{"slot", i + 1}});
    j["video_slots"] = list;
  }
  // extra is merged last, so it can overwrite status or captured_video_count as well as add keys.
  for (auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

// Each case checks one rule; together they show which wins, e.g. a full set of captured videos
// beats a "paused" status, while a partial set under "error" still fails.
TEST(GroupRuntime, RulesInOrder) {
  struct Case {
    const char* what;
    Json job;
    const char* status;
    const char* action;
    RuntimeTone tone;
  };
  // 95.6 seconds ahead yields "95秒" in the first case, so the remaining time is floored, not
  // rounded; a deadline 30 s in the past shows 0, never a negative count.
  const Json deadline{{"generation_deadline_epoch", kNow + 95.6}};
  const std::vector<Case> cases = {
      {"submitted counts down, rounded down", job("submitted", 0, 4, deadline), "等待生成 0/4 · 95秒", "打开",
       RuntimeTone::busy},
      {"a passed deadline shows 0 seconds", job("submitted", 1, 4, {{"generation_deadline_epoch", kNow - 30}}),
       "等待生成 1/4 · 0秒", "打开", RuntimeTone::busy},
      {"deadline as a text", job("submitted", 0, 2, {{"generation_deadline_epoch", std::to_string(kNow + 10)}}),
       "等待生成 0/2 · 10秒", "打开", RuntimeTone::busy},
      {"all slots filled wins over any status", job("paused", 4, 4), "已完成", "打开", RuntimeTone::done},
      {"paused is a failure", job("paused", 0, 4), "失败", "重新生成", RuntimeTone::failed},
      {"failed after some videos is still a failure", job("error", 2, 4), "失败", "重新生成", RuntimeTone::failed},
      {"needs_login", job("needs_login", 0, 1), "失败", "重新生成", RuntimeTone::failed},
      {"foreign failed text", job("failed", 0, 1), "失败", "重新生成", RuntimeTone::failed},
      {"foreign stopped text", job("stopped", 0, 1), "失败", "重新生成", RuntimeTone::failed},
      {"generating", job("generating", 1, 4), "生成中 1/4", "打开", RuntimeTone::busy},
      {"captured without a known status", job("odd", 2, 0), "生成中 2", "打开", RuntimeTone::busy},
      {"queued with segment_count only", job("queued", 0, 0, {{"segment_count", 3}}), "投喂中 0/3", "打开",
       RuntimeTone::busy},
      {"ready without any expected count", job("ready", 0, 0), "投喂中 0", "打开", RuntimeTone::busy},
      {"uploading", job("uploading", 0, 2), "投喂中 0/2", "打开", RuntimeTone::busy},
      {"anything else waits to start", job("odd", 0, 2), "待启动", "启动", RuntimeTone::normal},
      // A complete group reads "已完成" only once its files are saved: the stored download state
      // decides, and a paused download offers "继续下载".
      {"download under way", job("generating", 3, 3, {{"download_status", "下载中"}}), "下载中", "打开",
       RuntimeTone::busy},
      {"download interrupted", job("generating", 3, 3, {{"download_status", "已暂停：下载中断"}}), "已暂停：下载中断",
       "继续下载", RuntimeTone::failed},
      {"download failed on a file",
       job("error", 3, 3, {{"download_status", "已暂停：1-2 连续重试 3 次失败：HTTP 502"}}),
       "已暂停：1-2 连续重试 3 次失败：HTTP 502", "继续下载", RuntimeTone::failed},
      {"an unconfirmed address waits for a re-report",
       job("generating", 3, 3, {{"download_status", "已暂停：存在未确认的无水印地址"}}),
       "已暂停：存在未确认的无水印地址", "打开", RuntimeTone::failed},
      {"saved by hand", job("generating", 3, 3, {{"download_status", "已编号，等待手动下载"}}), "已编号，等待手动下载",
       "打开", RuntimeTone::done},
      {"saved", job("generating", 3, 3, {{"download_status", "已完成"}}), "已完成", "打开", RuntimeTone::done},
  };
  // SCOPED_TRACE prefixes any failure with the case description, so a broken rule is named in the
  // output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const GroupRuntime r = project_group_runtime(&c.job, kNow);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.tone, c.tone);
    // The tone from the text must match the projected tone, including "已暂停：…" download states,
    // which read as failed.
    EXPECT_EQ(runtime_tone(r.status), c.tone) << "the colour follows the text";
  }
  // A complete group whose ordered download runs shows its progress, in the busy colour.
  const JobDownloadProgress downloading = [](const std::string& id) -> std::optional<std::string> {
    // Progress is known only for job_1; nullopt for any other id means no ordered download runs,
    // so the stored download state or "已完成" answers instead.
    if (id == "job_1") return "下载中 3/8";
    return std::nullopt;
  };
  // 8 of 8 captured makes the group complete, which is the only state where the callback is asked
  // (the half-done job_1 below ignores it).
  const Json done = job("generating", 8, 8, {{"id", "job_1"}});
  const GroupRuntime progress = project_group_runtime(&done, kNow, downloading);
  EXPECT_EQ(progress.status, "下载中 3/8");
  EXPECT_EQ(progress.action, "打开");
  EXPECT_EQ(progress.tone, RuntimeTone::busy);
  EXPECT_EQ(runtime_tone(progress.status), RuntimeTone::busy);
  const Json other = job("generating", 8, 8, {{"id", "job_2"}});
  EXPECT_EQ(project_group_runtime(&other, kNow, downloading).status, "已完成") << "no download runs";
  const Json half = job("generating", 4, 8, {{"id", "job_1"}});
  EXPECT_EQ(project_group_runtime(&half, kNow, downloading).status, "生成中 4/8") << "only complete groups download";

  // A null job is a group with no job at all: it reads as waiting to start, offers "启动" and
  // carries an empty reason.
  const GroupRuntime none = project_group_runtime(nullptr, kNow);
  EXPECT_EQ(none.status, "待启动");
  EXPECT_EQ(none.action, "启动");
  EXPECT_EQ(none.reason, "");
}

// The reason is the job's message when present. needs_login without a message falls back to a
// fixed text, and error without one leaves the reason empty, so the line says "原因未知". A job that
// has not failed keeps its message as the reason, but its failure line is empty.
TEST(GroupRuntime, AFailureCarriesItsReason) {
  struct Case {
    Json job;
    const char* reason;
    const char* line;  // what the status line says for group "G1"
  };
  const std::vector<Case> cases = {
      {job("error", 0, 2, {{"message", "请先在顶部选择有效的 Chrome 或 Edge 程序"}}),
       "请先在顶部选择有效的 Chrome 或 Edge 程序", "G1 失败：请先在顶部选择有效的 Chrome 或 Edge 程序"},
      {job("needs_login", 0, 2), "账号未登录豆包", "G1 失败：账号未登录豆包"},
      {job("needs_login", 0, 2, {{"message", "请登录"}}), "请登录", "G1 失败：请登录"},
      {job("error", 0, 2), "", "G1 失败：原因未知"},
      {job("uploading", 0, 2, {{"message", "上传第 2 个资产"}}), "上传第 2 个资产", ""},
  };
  for (const auto& c : cases) {
    // The cases carry no description, so the job's JSON text labels a failing case.
    SCOPED_TRACE(c.job.dump());
    const GroupRuntime r = project_group_runtime(&c.job, kNow);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(group_failure_text("G1", r), c.line);
  }
}

// Classified by leading text; an empty status falls through to normal.
TEST(GroupRuntime, ToneByPrefix) {
  EXPECT_EQ(runtime_tone("失败"), RuntimeTone::failed);
  EXPECT_EQ(runtime_tone("等待生成 0/4 · 3秒"), RuntimeTone::busy);
  EXPECT_EQ(runtime_tone("生成中 1"), RuntimeTone::busy);
  EXPECT_EQ(runtime_tone("投喂中 0/1"), RuntimeTone::busy);
  EXPECT_EQ(runtime_tone("已完成"), RuntimeTone::done);
  EXPECT_EQ(runtime_tone("待启动"), RuntimeTone::normal);
  EXPECT_EQ(runtime_tone(""), RuntimeTone::normal);
}

// For p1 at /x/G1, job c is skipped as a preview and d belongs to p2. Job e, which has no project
// id, is not returned either, even though it comes later, so b answers.
TEST(GroupRuntime, LatestJobOfThisProjectAndGroup) {
  const Json jobs = Json::array({
      Json{{"id", "a"}, {"project_id", "p1"}, {"group_folder", "/x/G1"}, {"group", "G1"}, {"status", "error"}},
      Json{{"id", "b"}, {"project_id", "p1"}, {"group_folder", "/x/G1"}, {"group", "G1"}, {"status", "queued"}},
      Json{{"id", "c"}, {"project_id", "p1"}, {"group_folder", "/x/G1"}, {"group", "G1"}, {"status", "preview"}},
      Json{{"id", "d"}, {"project_id", "p2"}, {"group_folder", "/x/G1"}, {"group", "G1"}, {"status", "generating"}},
      Json{{"id", "e"}, {"group_folder", "/x/G1"}, {"group", "G1"}, {"status", "generating"}},
      Json{{"id", "f"}, {"project_id", "p1"}, {"group_folder", "/elsewhere/G2"}, {"group", "G2"}, {"status", "ready"}},
  });
  // A null result maps to "none", so a miss compares as an ordinary string.
  auto id_of = [](const Json* j) { return j ? (*j)["id"].get<std::string>() : std::string("none"); };
  EXPECT_EQ(id_of(latest_project_group_job(jobs, "p1", "/x/G1", "G1")), "b") << "preview and other projects skipped";
  // f's folder differs from the query, but its group name G2 matches.
  EXPECT_EQ(id_of(latest_project_group_job(jobs, "p1", "/moved/G2", "G2")), "f") << "matched by name";
  // Empty folder and name do not match jobs whose fields are missing or empty.
  EXPECT_EQ(id_of(latest_project_group_job(jobs, "p1", "", "")), "none") << "empty keys match nothing";
  EXPECT_EQ(id_of(latest_project_group_job(jobs, "p3", "/x/G1", "G1")), "none");
  EXPECT_EQ(id_of(latest_project_group_job(jobs, "", "/x/G1", "G1")), "e") << "jobs without a project id";

  // A folder match and a name match on different jobs: the newer one answers, whichever it is.
  const Json moved = Json::array({
      Json{{"id", "old_folder"}, {"project_id", "p1"}, {"group_folder", "/x/G1"}, {"group", "Old"}},
      Json{{"id", "name"}, {"project_id", "p1"}, {"group_folder", "/y/G1"}, {"group", "G1"}},
      Json{{"id", "new_folder"}, {"project_id", "p1"}, {"group_folder", "/x/G3"}, {"group", "Other"}},
      Json{{"id", "no_keys"}, {"project_id", "p1"}},
  });
  // old_folder matches by folder and name matches by name; name is later in the list, so it wins.
  EXPECT_EQ(id_of(latest_project_group_job(moved, "p1", "/x/G1", "G1")), "name");
  // new_folder matches the folder /x/G3 and is newer than the name match on "name".
  EXPECT_EQ(id_of(latest_project_group_job(moved, "p1", "/x/G3", "G1")), "new_folder");
  EXPECT_EQ(id_of(latest_project_group_job(moved, "p1", "", "Old")), "old_folder");
  EXPECT_EQ(id_of(latest_project_group_job(moved, "p1", "", "")), "none") << "a job without keys matches no group";
  // The index is built once for p1 and then answers any folder/name pair by the same newest-match
  // rule.
  const LatestGroupJobs index(moved, "p1");
  EXPECT_EQ(id_of(index.find("/x/G1", "")), "old_folder") << "one index answers every group";
  // "name" matches the folder /y/G1 and new_folder matches the name Other; the later one,
  // new_folder, answers.
  EXPECT_EQ(id_of(index.find("/y/G1", "Other")), "new_folder");
}

}  // namespace
}  // namespace tav
