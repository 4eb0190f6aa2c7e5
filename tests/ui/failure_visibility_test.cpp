// What the user sees of a run through the real composition (App, the real scheduler and the
// main window): failures with their reasons in the log view, the history and the detail table,
// live project-center counts, and a detail page that follows account changes.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "desk/accounts/account_registry.h"
#include "desk/scheduler/scheduler.h"
#include "desk/ui/activity_list.h"
#include "desk/ui/project_center_page.h"
#include "desk/ui/scheduler_tab.h"
#include "tests/ui/workbench_fixture.h"

namespace tav {
namespace {

// The reason every launch gives when no browser is chosen, as in each test here that does not call
// give_browser.
const std::string kNoBrowser = "请先在顶部选择有效的 Chrome 或 Edge 程序";

// Some pixel of `rect` within `tolerance` of `colour` in every channel.
bool has_colour(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 40) {
  // Scans every pixel of rect, edges included since QRect's right and bottom are inclusive; with
  // tolerance 40 a pixel (200,80,80) matches #d44747 (212,71,71), being off by 12, 9 and 9.
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

struct FailureFixture : WorkbenchFixture {
  // Account ids in creation order: 甲, 乙, 丙.
  std::vector<std::string> accounts;
  std::string project;

  // Three accounts and a project of three groups opened in the detail page, all accounts chosen.
  void open_three() {
    // Made in this order so that, with all accounts chosen, group Gn goes to the nth account, as
    // the expected texts assume (G3 → 丙).
    for (const char* name : {"甲", "乙", "丙"})
      accounts.push_back(testing::AppSeam::accounts(app()).create_account(name)["id"]);
    project = make_project_record("三组", 3);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->open_workbench();
    workbench()->open_project_detail(project);
    wait_scan();
    detail()->select_all_accounts(true);
  }
  ui::SchedulerTab* scheduler_tab() { return workbench()->scheduler_page(); }
  // The status cell of a group's row in the detail table; row 0 is G1.
  QModelIndex status_cell(int row) { return detail()->group_model()->index(row, ui::kStatusColumn); }
};

TEST_F(FailureFixture, FailedLaunchesShowTheirReasonsInTheLogViewAndTable) {
  open_three();
  detail()->start_detail_project();
  EXPECT_EQ(detail()->status_label()->text(), QStringLiteral("已开始：3 个分组，模式 顺序一对一（推荐）"))
      << "the mode's label, not its value";
  f.loop.advance(100);  // the first tick: no browser is chosen, every launch fails

  // The one-message log view shows the last failure in red.
  QTextEdit* log = scheduler_tab()->log_view();
  // Only the last failure stays in the view: G3's launch is the last of the three in the tick.
  EXPECT_EQ(log->toPlainText().toStdString(), "【失败】G3 · 丙\n失败原因：" + kNoBrowser);
  EXPECT_TRUE(log->styleSheet().contains(QStringLiteral("#c93636")));
  EXPECT_EQ(scheduler_tab()->counter(3)->text(), QStringLiteral("0")) << "no browser started";

  // The detail table: red rows whose status cell says why; the status line says it too.
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(status_cell(row).data().toString(), QStringLiteral("失败"));
    // The reason sits in the tooltip; the cell text only says 失败.
    EXPECT_EQ(status_cell(row).data(Qt::ToolTipRole).toString().toStdString(), kNoBrowser);
  }
  // The status line gives the count, then the first failed group (G1) with its reason.
  EXPECT_EQ(detail()->status_label()->text().toStdString(), "3 个分组失败 · G1 失败：" + kNoBrowser);
}

TEST_F(FailureFixture, HistoryListsTheRunNewestFirstWithAFailuresFilter) {
  open_three();
  detail()->start_detail_project();
  f.loop.advance(100);
  ui::ActivityList* history = scheduler_tab()->history();
  workbench()->notebook()->setCurrentIndex(2);
  QApplication::processEvents();
  const auto& rows = history->model()->rows();
  // Rows are newest first, so row 0 is the last failure (G3) and the last row is the oldest entry.
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[0].group, "G3");
  EXPECT_EQ(rows[0].account, "丙");
  EXPECT_EQ(rows[0].text, "失败：" + kNoBrowser);
  EXPECT_TRUE(rows[0].failure);
  // Column 3 of a failure row is drawn in the same red as the log view.
  EXPECT_EQ(history->model()->index(0, 3).data(Qt::ForegroundRole).value<QBrush>().color(), QColor("#c93636"));
  // The start entry lists each group with its account, prompt file and expected video count,
  // joined by " | ".
  const std::string started = "项目自动投喂开始： | G1 → 甲 · 完整提示词 分镜词.txt · 预计视频 2 | G2 → 乙 · "
                              "完整提示词 分镜词.txt · 预计视频 2 | G3 → 丙 · 完整提示词 分镜词.txt · 预计视频 2";
  std::string texts;
  for (const auto& r : rows) texts += r.text + "\n";
  // All recorded texts are printed on failure, to show what was logged instead.
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.text == started; })) << texts;
  EXPECT_EQ(rows.back().text, "排队中：等待执行") << "the jobs' first state is the oldest entry";
  history->failures_only_box()->setChecked(true);
  ASSERT_EQ(history->model()->rowCount(), 6) << "three failed launches, three failed jobs";
  for (const auto& row : history->model()->rows()) EXPECT_TRUE(row.failure);
  history->failures_only_box()->setChecked(false);
  // Unchecking the filter shows every activity entry of the app again.
  EXPECT_EQ(history->model()->rowCount(), static_cast<int>(app().activity().entries().size()));
}

TEST_F(FailureFixture, ASelectedFailedRowStaysRedAndARestartThatFailsAgainSaysSo) {
  open_three();
  detail()->start_detail_project();
  f.loop.advance(100);

  QTreeView* table = detail()->group_table();
  // Selecting G2's status cell makes the status line report that group alone.
  table->setCurrentIndex(status_cell(1));
  EXPECT_EQ(detail()->status_label()->text().toStdString(), "G2 失败：" + kNoBrowser);
  QApplication::processEvents();
  // The grab happens after events are processed, so the selection is already painted.
  const QImage image = table->viewport()->grab().toImage();
  const QRect cell = table->visualRect(status_cell(1));
  // The text colour is matched with the default tolerance of 40; the background uses 4, so it must
  // be nearly exact.
  EXPECT_TRUE(has_colour(image, cell, QColor("#d44747"))) << "the selected row keeps its red text";
  EXPECT_TRUE(has_colour(image, cell, QColor("#d7ebff"), 4)) << "on the selection's background";

  // "重新生成" restarts the group; the launch fails again and the page says so.
  detail()->start_single_project_group(1);
  EXPECT_EQ(detail()->status_label()->text(), QStringLiteral("已重新启动：G2 → 乙"));
  // The restarted group's launch happens on the next tick, 100 ms later.
  f.loop.advance(100);
  EXPECT_EQ(detail()->status_label()->text().toStdString(), "G2 失败：" + kNoBrowser);
  EXPECT_EQ(scheduler_tab()->log_view()->toPlainText().toStdString(), "【失败】G2 · 乙\n失败原因：" + kNoBrowser);
}

TEST_F(FailureFixture, ExtensionLinkWarningReachesTheLogView) {
  open_three();
  // With a browser given, all three launches start and counter 3 reaches 3.
  give_browser();
  detail()->start_detail_project();
  f.loop.advance(100);
  EXPECT_EQ(scheduler_tab()->counter(3)->text(), QStringLiteral("3"));
  EXPECT_EQ(scheduler_tab()->log_view()->toPlainText(), QStringLiteral("项目 G3 → 丙：已并行启动，等待自动投喂。"));
  f.loop.advance(20000);  // no extension ever polls
  const QString text = scheduler_tab()->log_view()->toPlainText();
  // Only the start of the text is fixed; it goes on to name the account.
  EXPECT_TRUE(text.startsWith(QStringLiteral("扩展未连接：账号“"))) << text.toStdString();
  EXPECT_TRUE(scheduler_tab()->log_view()->styleSheet().contains(QStringLiteral("#c93636")));
}

TEST_F(FailureFixture, ProjectCenterCountsFollowVideosAndTheFiveSecondRefresh) {
  open_three();
  give_browser();
  // opened_at anchors the refresh schedule used in the formula below.
  const std::int64_t opened_at = f.loop.now_ms();
  detail()->start_detail_project();
  f.loop.advance(100);
  ui::ProjectCenterPage* center = workbench()->project_center_page();
  // Row 0 is the only project, 三组; column 3 shows submitted over total and column 4 the recognised
  // videos.
  const auto cell = [&](int column) { return center->model()->index(0, column).data().toString(); };
  ASSERT_EQ(cell(0), QStringLiteral("三组"));
  EXPECT_EQ(cell(4), QStringLiteral("0"));

  // A video reported for the first job, through the video pump as the server hands it over.
  const Json& first = testing::RecordSeam::jobs(testing::AppSeam::jobs(app()))[0];
  // The report carries the first job's account and id, so it counts toward this project.
  app().video_events().push(parse_video_report(Json{{"account_id", first["account_id"]},
                                                    {"url", "https://v.test/1.mp4"},
                                                    {"job_id", first["id"]},
                                                    {"watermark_free", true}}));
  app().drain_video_events();
  EXPECT_EQ(cell(4), QStringLiteral("1")) << "已识别视频 follows the report";

  // A change nobody announces shows at the next 5-second refresh.
  testing::RecordSeam::jobs(testing::AppSeam::jobs(app()))[1]["status"] = "submitted";
  EXPECT_EQ(cell(3), QStringLiteral("0 / 3"));
  const std::int64_t next_refresh =
      opened_at + ((f.loop.now_ms() - opened_at) / DETAIL_REFRESH_MS + 1) * DETAIL_REFRESH_MS;
  f.loop.advance(next_refresh - f.loop.now_ms());
  EXPECT_EQ(cell(3), QStringLiteral("1 / 3")) << "已提交 follows the refresh";
}

TEST_F(FailureFixture, DetailPageFollowsAccountsRenamedAndDeletedElsewhere) {
  open_three();
  const auto account_cell = [&](int row) {
    return detail()->group_model()->index(row, ui::kAccountColumn).data().toString();
  };
  ASSERT_EQ(account_cell(1), QStringLiteral("乙"));
  // Saved first, so the stored project holds all three accounts before one is deleted.
  detail()->save_project_detail();

  // The rename goes through the registry, not the page, so the page has to follow a change made
  // elsewhere.
  testing::AppSeam::accounts(app()).rename_account(accounts[0], "丁");
  EXPECT_EQ(account_cell(0), QStringLiteral("丁"));
  EXPECT_EQ(detail()->account_list()->item(0)->text(), QStringLiteral("丁"));

  testing::AppSeam::accounts(app()).delete_accounts({accounts[1]});
  // A group mapped to a deleted account shows 账号不存在, while the account list drops the account.
  EXPECT_EQ(account_cell(1), QStringLiteral("账号不存在"));
  ASSERT_EQ(detail()->account_list()->count(), 2);
  EXPECT_EQ(detail()->account_list()->item(1)->text(), QStringLiteral("丙"));
  // 丙 stays selected after the list is rebuilt without 乙.
  EXPECT_TRUE(detail()->account_list()->item(1)->isSelected());

  detail()->save_project_detail();
  const Json& stored = testing::AppSeam::projects(app()).find_project(project);
  // The second save drops the deleted account from the pool and from every group mapping, leaving
  // two mappings.
  EXPECT_EQ(stored["account_pool"], (Json::array({accounts[0], accounts[2]})));
  for (const auto& [group, account] : stored["account_mappings"].items()) {
    EXPECT_NE(account, accounts[1]) << group << " keeps the deleted account";
  }
  EXPECT_EQ(stored["account_mappings"].size(), 2u);
}

}  // namespace
}  // namespace tav
