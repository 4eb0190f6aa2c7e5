// The page as values: rows, totals, slider, saves and the log, without any widget.
#include <gtest/gtest.h>

#include "desk/ui/palette.h"
#include "tests/unit/scheduler/scheduler_fixture.h"

namespace tav {
namespace {

using testing::SchedulerFixture;

// Until build_page runs, logging, saving, editing and refreshing do nothing: no log-change notice,
// the stored file is unchanged, and page_view still shows the waiting text.
TEST(SchedulerPage, NothingHappensBeforeThePageExists) {
  SchedulerFixture s;
  s.add("A", 3);
  const Json before = s.stored();
  s.scheduler.scheduler_log_write("丢弃");
  s.scheduler.save_scheduler_settings();
  s.scheduler.edit_tasks("t1");
  s.scheduler.refresh_scheduler_accounts();
  EXPECT_EQ(s.f.listener.log_changes, 0);
  EXPECT_EQ(s.stored(), before);
  EXPECT_FALSE(s.scheduler.page().exists());
  EXPECT_EQ(s.scheduler.page_view().log_text, "等待开始运行……");
}

// With no accounts the page shows the placeholder, zero totals and a disabled slider whose range
// is 0..0.
TEST(SchedulerPage, NoAccounts) {
  SchedulerFixture s;
  s.scheduler.build_page();
  const auto v = s.scheduler.page_view();
  EXPECT_EQ(v.placeholder, "暂无账号，请先在主界面新建账号。");
  EXPECT_TRUE(v.rows.empty());
  EXPECT_EQ(v.current_tasks, "0 / 0");
  EXPECT_EQ(v.schedulable_accounts, "0");
  EXPECT_EQ(v.today_success, "0");
  EXPECT_EQ(v.running_tasks, "0");
  EXPECT_EQ(v.selected_text, "已选择 0 个");
  EXPECT_FALSE(v.slider_enabled);
  EXPECT_EQ(v.slider_min, 0);
  EXPECT_EQ(v.slider_max, 0);
  EXPECT_EQ(v.slider_value, 0);
  EXPECT_EQ(v.slider_max_text, "最高 0");

  // Any edit saves the whole page, and the saved concurrency is 0 because the total limit is 0.
  s.scheduler.edit_auto_assign(true);  // any edit saves
  const Json stored = s.stored();
  EXPECT_EQ(stored["concurrency"], 0);
  EXPECT_EQ(stored["quotas"], Json::object());
}

TEST(SchedulerPage, RowsChipsAndCounters) {
  SchedulerFixture s;
  // Created through the registry with no stored quota, so the page gives it limit 3 and a ticked
  // box.
  const std::string plain =
      testing::AppSeam::accounts(s.app).create_account("无配额")["id"];  // no stored quota: 3, ticked
  // Limit 2 with 2 videos today, so the row shows as having reached its limit.
  s.add("满额", 2, true, 2);
  s.add("停用", 5, false, 1);
  s.add("可用", 4, true, 1);
  // This video belongs to no account in the registry; it adds to today_success but to no row.
  s.record_video("acc_deleted");                 // counts in the day's total only
  // The fixture clock is 2026-01-02 10:00, so this video does not count as today.
  s.record_video(plain, "2026-01-01 23:59:59");  // yesterday: not today
  // The counter is set directly so the page can be seen to show it.
  s.running_tasks() = 2;
  s.scheduler.build_page();

  const auto v = s.scheduler.page_view();
  ASSERT_EQ(v.rows.size(), 4u);
  EXPECT_TRUE(v.placeholder.empty());
  struct Expect {
    const char* name;
    long long limit;
    const char* today;
    const char* chip;
    const char* bg;
    bool enabled;
  };
  // Rows come in registry order, and each row's chip text and tone follow from its enabled flag
  // and its today/limit figures.
  const Expect expected[] = {
      {"无配额", 3, "0 / 3", "可用", "#e3f5ec", true},
      {"满额", 2, "2 / 2", "已达上限", "#fff2df", true},
      {"停用", 5, "1 / 5", "已停用", "#edf1f5", false},
      {"可用", 4, "1 / 4", "可用", "#e3f5ec", true},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v.rows[i].name, expected[i].name);
    EXPECT_EQ(v.rows[i].type, "普通账号");
    EXPECT_EQ(v.rows[i].limit, expected[i].limit) << expected[i].name;
    EXPECT_EQ(v.rows[i].today_label, expected[i].today) << expected[i].name;
    EXPECT_EQ(v.rows[i].chip.text, expected[i].chip) << expected[i].name;
    EXPECT_EQ(std::string(ui::chip_colors(v.rows[i].chip.tone).background), expected[i].bg) << expected[i].name;
    EXPECT_EQ(v.rows[i].enabled, expected[i].enabled) << expected[i].name;
  }
  EXPECT_EQ(std::string(ui::chip_colors(v.rows[0].chip.tone).foreground), "#16855d");
  EXPECT_EQ(std::string(ui::chip_colors(v.rows[1].chip.tone).foreground), "#b16a00");
  EXPECT_EQ(std::string(ui::chip_colors(v.rows[2].chip.tone).foreground), "#75879a");
  // The disabled limit is not in the total; the exhausted one is, in full.
  EXPECT_EQ(v.current_tasks, "0 / 9");
  // Only 无配额 (0/3) and 可用 (1/4) can take a task; 满额 is full and 停用 is off.
  EXPECT_EQ(v.schedulable_accounts, "2");
  // Worked: 2 (满额) + 1 (停用) + 1 (可用) + 1 (deleted account) = 5; yesterday's video is left out.
  EXPECT_EQ(v.today_success, "5");
  EXPECT_EQ(v.running_tasks, "2");
  // Three ticked rows, the exhausted one included.
  EXPECT_EQ(v.selected_text, "已选择 3 个");
  EXPECT_EQ(v.slider_max_text, "最高 9");
  EXPECT_TRUE(v.slider_enabled);
}

// The slider runs from 1 to the total limit, 4 here, and a stored 9 is pulled down to 4.
TEST(SchedulerPage, SliderFollowsTheTotalLimit) {
  SchedulerFixture s;
  const std::string a = s.add("A", 4);
  s.settings()["concurrency"] = 9;
  s.scheduler.build_page();
  auto v = s.scheduler.page_view();
  EXPECT_EQ(v.slider_min, 1);
  EXPECT_EQ(v.slider_max, 4);
  EXPECT_EQ(v.slider_value, 4) << "the stored value is clamped to the total limit";

  // A slider change is saved at once.
  s.scheduler.edit_concurrency(2);
  EXPECT_EQ(s.scheduler.page_view().slider_value_text, "2");
  EXPECT_EQ(s.stored()["concurrency"], 2);

  // A limit of "0" drops the total to 0, which disables the slider and sets both the shown and the
  // saved value to 0.
  s.scheduler.edit_row_limit(a, "0");
  v = s.scheduler.page_view();
  EXPECT_FALSE(v.slider_enabled);
  EXPECT_EQ(v.slider_value, 0);
  EXPECT_EQ(s.stored()["concurrency"], 0);

  // With limit 6 the range is 1..6 again, and the held 0 is raised to the minimum of 1.
  s.scheduler.edit_row_limit(a, "6");
  v = s.scheduler.page_view();
  EXPECT_EQ(v.slider_value, 1) << "0 is taken as 1 once there is a limit again";
  EXPECT_EQ(v.slider_max, 6);
}

// A stored 0 with a positive total limit starts the slider at 1.
TEST(SchedulerPage, StoredZeroConcurrencyStartsAtOne) {
  SchedulerFixture s;
  s.add("A", 4);
  s.settings()["concurrency"] = 0;
  s.scheduler.build_page();
  EXPECT_EQ(s.scheduler.page_view().slider_value, 1);
}

TEST(SchedulerPage, EditsUpdateTotalsAndSaveMerged) {
  SchedulerFixture s;
  const std::string a = s.add("A", 3);
  const std::string b = s.add("B", 2);
  // These two entries are not owned by the page: the first must survive a save, and the quota for
  // a missing account must be dropped.
  s.settings()["last_control_run"] = "2026-01-01 08:00:00";
  s.settings()["quotas"]["acc_gone"] = Json{{"limit", 1}, {"enabled", true}};
  s.scheduler.build_page();

  // Two task lines are counted after cleaning, against a total of 3 + 2 = 5. The saved text is
  // trimmed only on the right.
  s.scheduler.edit_tasks("  t1\n\n t2 \n\n");
  EXPECT_EQ(s.scheduler.page_view().current_tasks, "2 / 5");
  Json stored = s.stored();
  EXPECT_EQ(stored["tasks"], "  t1\n\n t2");
  EXPECT_EQ(stored["last_control_run"], "2026-01-01 08:00:00") << "members the page does not own stay";
  EXPECT_FALSE(stored["quotas"].contains("acc_gone")) << "quotas are rebuilt from the rows";

  // A limit that is not a number becomes 0, both on the row and in the stored quota.
  s.scheduler.edit_row_limit(a, "abc");
  EXPECT_EQ(s.scheduler.page_view().rows[0].today_label, "0 / 0");
  EXPECT_EQ(s.stored()["quotas"][a], (Json{{"limit", 0}, {"enabled", true}}));

  // Unticking B lowers the selected count, and its limit is still saved with it.
  s.scheduler.edit_row_enabled(b, false);
  EXPECT_EQ(s.scheduler.page_view().selected_text, "已选择 1 个");
  EXPECT_EQ(s.stored()["quotas"][b], (Json{{"limit", 2}, {"enabled", false}}));

  s.scheduler.edit_auto_assign(false);
  EXPECT_EQ(s.stored()["auto_assign"], false);

  // The target is kept while typing and saved, trimmed, when the entry is left.
  s.scheduler.edit_target("  https://example.test/page  ");
  EXPECT_EQ(s.stored()["target_page"], "");
  s.scheduler.leave_target();
  EXPECT_EQ(s.stored()["target_page"], "https://example.test/page");

  // While the view rebuilds its widgets, their signals change nothing.
  s.scheduler.set_rendering(true);
  // Both edits come in while rendering, so neither the stored tasks nor B's limit of 2 change.
  s.scheduler.edit_tasks("x");
  s.scheduler.edit_row_limit(b, "9");
  s.scheduler.set_rendering(false);
  EXPECT_EQ(s.stored()["tasks"], "  t1\n\n t2");
  EXPECT_EQ(s.scheduler.page_view().rows[1].limit, 2);
}

// An account created after build_page appears on refresh, with its stored limit and enabled flag,
// after the existing rows.
TEST(SchedulerPage, RefreshFollowsTheRegistryAndStoredQuotas) {
  SchedulerFixture s;
  s.add("A", 3);
  s.scheduler.build_page();
  const std::string b = s.add("B", 7, false);
  s.scheduler.refresh_scheduler_accounts();
  const auto v = s.scheduler.page_view();
  ASSERT_EQ(v.rows.size(), 2u);
  EXPECT_EQ(v.rows[1].account_id, b);
  EXPECT_EQ(v.rows[1].limit, 7);
  EXPECT_FALSE(v.rows[1].enabled);
}

// A limit set through the control action while the page is open reaches the page, so the page's
// next save (it saves every row) keeps it instead of writing the old one back.
TEST(SchedulerPage, QuotaSetThroughTheActionSurvivesTheNextPageEdit) {
  SchedulerFixture s;
  const std::string a = s.add("A", 3);
  const std::string b = s.add("B", 2);
  s.scheduler.build_page();

  // The action finds the account by name and updates the open page's row at once.
  const Json reply = s.app.actions().envelope("set_account_quota", Json{{"account", "A"}, {"daily_limit", 9}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(s.scheduler.page_view().rows[0].limit, 9);

  s.scheduler.edit_row_enabled(b, false);
  // The edit to B saves every row, and A's row now carries 9, so the stored 3 is not written back.
  EXPECT_EQ(s.stored()["quotas"][a], (Json{{"limit", 9}, {"enabled", true}}));
  EXPECT_EQ(s.stored()["quotas"][b], (Json{{"limit", 2}, {"enabled", false}}));
}

// Each write replaces the log text instead of appending to it; the error flag chooses the red
// colour.
TEST(SchedulerPage, LogWritesReplaceWithColour) {
  SchedulerFixture s;
  s.scheduler.build_page();
  s.scheduler.scheduler_log_write("第一条");
  s.scheduler.scheduler_log_write("出错了", true);
  auto v = s.scheduler.page_view();
  EXPECT_EQ(v.log_text, "出错了");
  EXPECT_EQ(std::string(ui::log_color(v.log_error)), "#c93636");
  // Clearing writes a fixed text in the normal colour. Together with the two writes, that makes
  // three change notices.
  s.scheduler.clear_log();
  v = s.scheduler.page_view();
  EXPECT_EQ(v.log_text, "运行记录已清空。");
  EXPECT_EQ(std::string(ui::log_color(v.log_error)), "#4f6f8d");
  EXPECT_EQ(s.f.listener.log_changes, 3);
  // "清空" also starts the history list again.
  ASSERT_EQ(s.f.logs().size(), 1u);
  EXPECT_EQ(s.f.logs()[0].message, "运行记录已清空。");
}

}  // namespace
}  // namespace tav
