/*
 * Tests ProjectDetail, which opens a stored project record into an editable working copy, rescans
 * its folder into table rows, maps chosen accounts onto groups, and saves, previews or starts the
 * project. The fixture adds three accounts, creates a three-group project in sequential mode
 * through the app's project store, and opens the detail on that record before any rescan. Tests
 * edit the working copy directly through copy(), then check rows(), the status texts the methods
 * return, the saved record and the jobs in the queue. The debounce and the periodic refresh are
 * driven by advancing the fixture's fake loop.
 */
#include <gtest/gtest.h>

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
#include "desk/automation/project_detail.h"
#include "desk/projects/project_center.h"
#include "desk/projects/project_store.h"
#include "tests/unit/automation/automation_fixture.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// The detail is built from the same account registry, project store, job store, queue and
// scheduler that the app uses, so renames, deletions and edits made through the app are visible to
// it.
class ProjectDetailTest : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    a = add_account("甲");
    b = add_account("乙");
    c = add_account("丙");
    root = make_project("详情", 3);
    // The project id is taken from the record that create returns and is later used to look the
    // record up again.
    project_id = testing::AppSeam::projects(app())
                     .create({.name = "详情", .project_dir = path_text(root), .assignment_mode = "sequential"})
                     .record["id"];
    detail = std::make_unique<ProjectDetail>(f.app->context(), testing::AppSeam::accounts(app()), testing::AppSeam::projects(app()), store(), queue(),
                                             testing::AppSeam::scheduler(app()));
    detail->open(record());
  }
  // Looked up again on each call, so it reflects the latest save or any change made elsewhere.
  const Json& record() { return testing::AppSeam::projects(app()).find_project(project_id); }
  // Collects each row's account text: a mapped account's name, or the placeholder shown for an
  // unmapped group or a missing account.
  std::vector<std::string> accounts_column() {
    std::vector<std::string> out;
    for (const auto& row : detail->rows()) out.push_back(row.account);
    return out;
  }

  std::string a, b, c, project_id;
  fs::path root;
  std::unique_ptr<ProjectDetail> detail;
};

TEST_F(ProjectDetailTest, RescanFillsTheTableAndTheSelectionMapsInOrder) {
  EXPECT_TRUE(detail->rows().empty()) << "no inspection before the first rescan";
  // apply_selected_accounts returns an empty text and changes nothing while no rescan has run.
  EXPECT_EQ(detail->apply_selected_accounts(), "") << "without an inspection nothing happens";
  EXPECT_EQ(detail->rescan(), "已识别 3 个分组 · 图片 3 张 · 音频 3 个");
  ASSERT_EQ(detail->rows().size(), 3u);
  EXPECT_EQ(detail->rows()[0].prompt, "分镜词.txt");
  EXPECT_EQ(detail->rows()[0].videos, 2);
  EXPECT_EQ(accounts_column(), (std::vector<std::string>{"未选择", "未选择", "未选择"}));

  // The selection {c, a} is applied in registry order (甲 before 丙): G1 gets 甲, G2 gets 丙, G3 stays
  // unmapped, so the text reports 2 mapped and 1 left.
  detail->copy().selected_accounts = {c, a};  // given out of order: registry order rules
  EXPECT_EQ(detail->apply_selected_accounts(), "已自动对应 2 个分组；剩余 1 个分组可继续选账号或手动设置");
  EXPECT_EQ(accounts_column(), (std::vector<std::string>{"甲", "丙", "未选择"}));

  detail->copy().selected_accounts = {a, b, c};
  EXPECT_EQ(detail->apply_selected_accounts(), "已自动对应 3 个分组；剩余 0 个分组可继续选账号或手动设置");
}

TEST_F(ProjectDetailTest, EmptyProjectShowsTheImportHint) {
  detail->open(testing::AppSeam::projects(app()).create({.name = "空", .assignment_mode = "manual"}).record);
  EXPECT_EQ(detail->rescan(), DETAIL_NO_FOLDER);
  detail->copy().selected_accounts = {a, b, c};
  EXPECT_EQ(detail->apply_selected_accounts(), "") << "no inspection: nothing mapped";
}

TEST_F(ProjectDetailTest, RowCommitMapsSelectsAndSwitchesToManual) {
  detail->rescan();
  detail->copy().selected_accounts = {a};
  detail->apply_selected_accounts();
  // Committing an account on row 2 (G3) maps it, switches the mode to manual and appends b to the
  // selection after a.
  EXPECT_EQ(detail->commit_group_account(2, "乙"), "已设置：G3 → 乙");
  EXPECT_EQ(detail->copy().assignment_mode, "manual");
  EXPECT_EQ(detail->copy().selected_accounts, (std::vector<std::string>{a, b}));
  EXPECT_EQ(accounts_column(), (std::vector<std::string>{"甲", "未选择", "乙"}));

  // A later user change of the list throws the row choice away once the debounce has passed.
  std::string applied;
  // Each user change restarts an 80 ms timer: the first call is replaced by the second at 79 ms,
  // and only 80 ms after the second does the callback run with {b, c}. That maps G1 to 乙 and G2 to
  // 丙 and drops the earlier row choice for G3.
  detail->user_selected_accounts({c}, [&](const std::string& s) { applied = s; });
  f.loop.advance(79);
  EXPECT_EQ(applied, "");
  detail->user_selected_accounts({b, c}, [&](const std::string& s) { applied = s; });
  f.loop.advance(79);
  EXPECT_EQ(applied, "") << "each change restarts the 80 ms";
  f.loop.advance(1);
  EXPECT_EQ(applied, "已自动对应 2 个分组；剩余 1 个分组可继续选账号或手动设置");
  EXPECT_EQ(accounts_column(), (std::vector<std::string>{"乙", "丙", "未选择"}));

  // A row index past the three groups and an account name that does not exist each fail with their
  // own text, which failure() returns.
  EXPECT_EQ(failure([&] { detail->commit_group_account(9, "甲"); }), "没有找到所选分组");
  EXPECT_EQ(failure([&] { detail->commit_group_account(0, "无名"); }), "没有找到账号：无名");
}

TEST_F(ProjectDetailTest, DeletedAccountAndUnmappedGroupRefuseWithTheirTexts) {
  detail->rescan();
  EXPECT_EQ(failure([&] { detail->group_account(0); }), "G1 尚未选择账号，请点击该行“对应账号”选择");
  detail->commit_group_account(0, "甲");
  testing::AppSeam::accounts(app()).delete_accounts({a});
  // After the mapped account is deleted, the row shows a placeholder, and asking for row 0's
  // account fails with a message naming the deleted id.
  EXPECT_EQ(accounts_column()[0], "账号不存在");
  EXPECT_EQ(failure([&] { detail->group_account(0); }), "没有找到账号：" + a);
}

TEST_F(ProjectDetailTest, AccountsGoneElsewhereAreNeverSavedBack) {
  detail->rescan();
  detail->copy().selected_accounts = {a, b, c};
  detail->apply_selected_accounts();
  // This mapping holds a display name, not an account id.
  detail->copy().mappings[path_text(root / "G3")] = "丙";  // a mapping by name, as data from elsewhere has
  detail->save();

  // Renaming c makes the by-name mapping for G3 stale, and deleting b leaves G2's mapping pointing
  // at nothing, so both rows show the missing-account placeholder.
  testing::AppSeam::accounts(app()).rename_account(c, "丁");
  testing::AppSeam::accounts(app()).delete_accounts({b});
  EXPECT_EQ(accounts_column(), (std::vector<std::string>{"甲", "账号不存在", "账号不存在"}));
  detail->copy().mappings["G2"] = 7;  // not an account at all, as a hand-edited file may have
  // edit() already leaves out b, the stale name and the non-string value before accounts_changed
  // runs. The pool keeps {a, c} and only G1's mapping survives.
  const ProjectEdit edit = detail->edit();
  EXPECT_EQ(edit.account_pool, (std::vector<std::string>{a, c})) << "left out before the page hears of it";
  EXPECT_EQ(edit.account_mappings, (Json{{path_text(root / "G1"), a}}));
  // accounts_changed also removes the deleted account from the working copy's selection.
  detail->accounts_changed();
  EXPECT_EQ(detail->copy().selected_accounts, (std::vector<std::string>{a, c}));
  detail->save();
  EXPECT_EQ(record()["account_pool"], (Json::array({a, c})));
  EXPECT_EQ(record()["account_mappings"], (Json{{path_text(root / "G1"), a}}))
      << "the deleted account and the old name are gone";
}

TEST_F(ProjectDetailTest, SaveWritesTheWholeWorkingCopy) {
  detail->rescan();
  DetailCopy& copy = detail->copy();
  // The name is saved trimmed of its surrounding spaces.
  copy.name = " 新名 ";
  copy.prompt_preference = "docx";
  copy.assignment_mode = "round_robin";
  copy.auto_submit = false;
  copy.auto_download = false;
  copy.output_dir = path_text(root / "出");
  copy.selected_accounts = {b};
  // Moving row 0 down one swaps G1 and G2, so the saved groups list G2 first.
  detail->move_group(0, 1);
  EXPECT_EQ(detail->save(), "项目已保存 · 3 个分组");
  const Json& r = record();
  EXPECT_EQ(r["name"], "新名");
  EXPECT_EQ(r["prompt_preference"], "docx");
  EXPECT_EQ(r["assignment_mode"], "round_robin");
  EXPECT_EQ(r["auto_submit"], false);
  EXPECT_EQ(r["auto_download"], false);
  EXPECT_EQ(r["output_dir"], path_text(root / "出"));
  EXPECT_EQ(r["account_pool"], Json::array({b}));
  ASSERT_EQ(r["groups"].size(), 3u);
  EXPECT_EQ(r["groups"][0]["group"], "G2") << "the moved order is kept";
  EXPECT_EQ(r["groups"][1]["group"], "G1");
  // The save becomes the new base, so the detail compares as unchanged against the stored record.
  EXPECT_EQ(detail->freshness(), Freshness::same);

  // An emptied folder saves no groups.
  copy.project_dir = "";
  EXPECT_EQ(detail->save(), "项目已保存 · 0 个分组");
  EXPECT_EQ(record()["groups"], Json::array());
}

TEST_F(ProjectDetailTest, FailedGroupsSayWhyOnceWhenTheyFail) {
  detail->rescan();
  detail->copy().selected_accounts = {a, b, c};
  detail->apply_selected_accounts();
  EXPECT_EQ(detail->start_project(), "已开始：3 个分组，模式 顺序一对一（推荐）") << "the mode's label";
  ASSERT_EQ(detail->rows().size(), 3u);  // the table as drawn: nothing failed yet
  // Right after the start, no job has failed, so there is nothing to announce.
  EXPECT_EQ(detail->runtime_update().notice, "");

  // The queued job is edited directly; runtime_update picks up the failure reason for that row and
  // announces it once, and a second call with no new failure is silent.
  job(1)["status"] = "error";
  job(1)["message"] = "上传失败：文件过大";
  const auto update = detail->runtime_update();
  EXPECT_EQ(update.runtimes[1].reason, "上传失败：文件过大");
  EXPECT_EQ(update.notice, "G2 失败：上传失败：文件过大");
  EXPECT_EQ(detail->runtime_update().notice, "") << "said once";

  job(0)["status"] = "needs_login";
  job(0)["message"] = "";
  job(2)["status"] = "paused";
  job(2)["message"] = "用户已停止项目自动投喂";
  // With two new failures, the notice starts with their count and names G1's reason. A needs_login
  // job with an empty message gets a default reason, and a paused job counts as failed.
  EXPECT_EQ(detail->runtime_update().notice, "2 个分组失败 · G1 失败：账号未登录豆包");
  EXPECT_EQ(detail->rows()[2].runtime.reason, "用户已停止项目自动投喂");
  EXPECT_EQ(detail->runtime_update().notice, "") << "a redrawn table is the new starting point";
}

TEST_F(ProjectDetailTest, MovesStopAtTheEndsAndRemoveDropsTheMapping) {
  detail->rescan();
  detail->commit_group_account(0, "甲");
  // Moving the first row up returns nullopt; moving it down returns its new index, 1.
  EXPECT_EQ(detail->move_group(0, -1), std::nullopt);
  EXPECT_EQ(detail->move_group(0, +1), std::optional<std::size_t>(1));
  detail->rescan();
  EXPECT_EQ(detail->rows()[1].name, "G1");
  // The mapping is keyed by the group's folder, so it moves with G1 to row 1.
  EXPECT_EQ(detail->rows()[1].account, "甲") << "the mapping follows the folder";
  EXPECT_EQ(detail->move_group(2, +1), std::nullopt);
  // Removing row 1 (now G1) also drops its mapping, leaving none.
  detail->remove_group(1);
  detail->rescan();
  ASSERT_EQ(detail->rows().size(), 2u);
  EXPECT_TRUE(detail->copy().mappings.empty());
  // Adding a folder that is already a group is refused; the removed G1 is accepted and goes to the
  // end.
  EXPECT_FALSE(detail->add_group(path_text(root / "G2"))) << "already a group";
  EXPECT_TRUE(detail->add_group(path_text(root / "G1")));
  detail->rescan();
  EXPECT_EQ(detail->rows().back().name, "G1");
}

TEST_F(ProjectDetailTest, SingleStartAndRestartUseTheRightVerb) {
  detail->rescan();
  detail->commit_group_account(1, "乙");
  // A single start saves the working copy first, so the record reads manual, and creates one job
  // tagged with the project id; the row shows 0 of its 2 expected videos.
  EXPECT_EQ(detail->start_single_group(1), "已启动：G2 → 乙");
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(job(0)["project_id"], project_id);
  EXPECT_EQ(detail->rows()[1].runtime.status, "投喂中 0/2");
  EXPECT_EQ(record()["assignment_mode"], "manual") << "saved before the start";

  job(0)["status"] = "paused";
  // A paused job reads as failed, and starting the same group again is reported as a restart.
  EXPECT_EQ(detail->rows()[1].runtime.status, "失败");
  EXPECT_EQ(detail->start_single_group(1), "已重新启动：G2 → 乙");
  EXPECT_EQ(failure([&] { detail->start_single_group(0); }), "G1 尚未选择账号，请点击该行“对应账号”选择");
}

TEST_F(ProjectDetailTest, PreviewJobsNeverChangeTheStatus) {
  detail->rescan();
  detail->copy().selected_accounts = {a, b, c};
  detail->apply_selected_accounts();
  // The preview builds one line per group but launches no browser, so nothing is spawned and every
  // row stays waiting to start.
  const auto [status, lines] = detail->preview_project();
  EXPECT_EQ(status, "预览完成：3 个分组，不会打开浏览器");
  EXPECT_NE(lines.find("G1 → 甲 · 分镜词.txt · 预计视频 2"), std::string::npos) << lines;
  for (const auto& row : detail->rows()) EXPECT_EQ(row.runtime.status, "待启动");
  EXPECT_EQ(spawned(), 0u);
}

TEST_F(ProjectDetailTest, FreshnessSeesChangesAndDeletionsFromElsewhere) {
  // Freshness compares the stored record with the base taken at open or save: an update made
  // elsewhere gives changed, and removal gives gone.
  EXPECT_EQ(detail->freshness(), Freshness::same);
  detail->rescan();
  detail->save();
  EXPECT_EQ(detail->freshness(), Freshness::same) << "our own save is the new base";
  testing::AppSeam::projects(app()).update({.project = project_id, .name = "改名"});
  EXPECT_EQ(detail->freshness(), Freshness::changed);
  testing::AppSeam::projects(app()).remove(project_id);
  EXPECT_EQ(detail->freshness(), Freshness::gone);
}

TEST_F(ProjectDetailTest, PeriodicRefreshEveryFiveSecondsUntilTheTableIsGone) {
  int ticks = 0;
  bool table = true;
  // The callback runs every 5000 ms and returns whether the table still exists. After the third
  // tick returns false, nothing is rescheduled and refresh_armed is false.
  detail->start_periodic_refresh([&] {
    ++ticks;
    return table;
  });
  f.loop.advance(4999);
  EXPECT_EQ(ticks, 0);
  f.loop.advance(1);
  EXPECT_EQ(ticks, 1);
  f.loop.advance(5000);
  EXPECT_EQ(ticks, 2);
  table = false;
  f.loop.advance(5000);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(detail->refresh_armed()) << "nothing rescheduled once the table is gone";
  f.loop.advance(20000);
  EXPECT_EQ(ticks, 3);

  detail->start_periodic_refresh([&] { return ++ticks, true; });
  // Reopening cancels the refresh that was just started, so its callback never runs.
  detail->open(record());  // opening cancels the running refresh
  f.loop.advance(10000);
  EXPECT_EQ(ticks, 3);
}

TEST_F(ProjectDetailTest, ProjectCenterRowsCountSubmittedJobs) {
  detail->rescan();
  detail->copy().selected_accounts = {a, b, c};
  detail->apply_selected_accounts();
  detail->start_project();
  ASSERT_EQ(jobs().size(), 3u);
  job(0)["status"] = "submitted";
  job(1)["status"] = "generating";
  job(1)["captured_video_count"] = 1;
  // With job 0 submitted and job 1 generating with one captured video, the project center row
  // reads 1 / 3 for progress and 1 for videos.
  const auto rows = project_center_rows(testing::AppSeam::projects(app()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "详情");
  EXPECT_EQ(rows[0].groups, "3");
  EXPECT_EQ(rows[0].progress, "1 / 3");
  EXPECT_EQ(rows[0].videos, "1");
  EXPECT_EQ(delete_project_question("详情"), "只从工作台删除“详情”的记录。\n不会删除本机素材，确定继续吗？");
}

}  // namespace
}  // namespace tav::testing
