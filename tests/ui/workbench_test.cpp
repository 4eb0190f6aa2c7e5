/*
 * Drives the main window's workbench through the test fixture, reaching each page through
 * accessors on the view and acting on it through page methods, seams into the app's stores, and
 * the fixture's fake loop clock. Dialogs are scripted before the action that shows them (next
 * text, answer or folder), and the shown text is read back afterwards. Timed behaviour is reached
 * with f.loop.advance, so each expectation is checked on an exact millisecond boundary: the
 * debounced account selection, the periodic detail refresh, the launcher tick and the site profile
 * watch. Stores are changed directly through RecordSeam and then announced with projects_changed
 * or videos_changed, or left unannounced to reach the polling paths.
 */
#include <gtest/gtest.h>

#include "tests/ui/workbench_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
#include "desk/projects/project_store.h"
#include "desk/scheduler/scheduler.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/main_window.h"
#include "desk/ui/palette.h"
#include "desk/ui/project_center_page.h"
#include "desk/ui/project_detail_page.h"
#include "desk/ui/scheduler_tab.h"
#include "desk/ui/video_list_page.h"
#include "desk/ui/workbench_view.h"
#include "desk/videos/video_library.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::run_until;

// The workbench is made lazily and only once. Switching between launcher and workbench resizes the
// window each way and keeps the chosen tab.
TEST_F(WorkbenchFixture, BuiltOnceTabsKeptSizesRestored) {
  window->show_project_center_tab();  // before the workbench exists: nothing
  EXPECT_EQ(workbench(), nullptr);
  window->open_workbench();
  ui::WorkbenchView* first = workbench();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(window->size(), QSize(1220, 820));
  EXPECT_EQ(window->minimumSize(), QSize(1040, 680));
  EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("任务栏 - V")));
  QTabWidget* tabs = first->notebook();
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("项目中心"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("项目详情"));
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("任务调度"));
  EXPECT_EQ(tabs->tabText(3), QStringLiteral("视频汇总与保存"));
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(first->detail_placeholder()->text(), QStringLiteral("从项目中心新建或打开项目后，将在这里显示详情。"));

  // Choosing the last tab before hiding lets the reopen below prove that the index survives the
  // switch.
  tabs->setCurrentIndex(3);
  // The launcher has its own, smaller size and minimum. The workbench widget is hidden, not
  // destroyed.
  window->show_launcher_view();
  EXPECT_EQ(window->size(), QSize(900, 620));
  EXPECT_EQ(window->minimumSize(), QSize(820, 540));
  EXPECT_TRUE(first->isHidden());
  window->open_workbench();
  EXPECT_EQ(workbench(), first) << "built once";
  EXPECT_EQ(tabs->currentIndex(), 3) << "the selected tab is kept";
  EXPECT_EQ(window->size(), QSize(1220, 820));
  // Now that the workbench exists, this call switches back to tab 0.
  window->show_project_center_tab();
  EXPECT_EQ(tabs->currentIndex(), 0);
}

// With taskbar false, open_ui builds no workbench. An empty argument object builds it and shows
// it.
TEST_F(WorkbenchFixture, OpenUiActionShowsTheRealWorkbench) {
  app().actions().handle("open_ui", Json{{"taskbar", false}});
  EXPECT_EQ(workbench(), nullptr);
  app().actions().handle("open_ui", Json::object());
  ASSERT_NE(workbench(), nullptr);
  EXPECT_FALSE(workbench()->isHidden());
}

TEST_F(WorkbenchFixture, ProjectCenterNewOpenDeleteWithDialogs) {
  window->open_workbench();
  ui::ProjectCenterPage* center = workbench()->project_center_page();
  // A nullopt next text stands for the user cancelling the name prompt that an empty name entry
  // brings up.
  dialogs::set_next_text(std::nullopt);
  center->new_project_gui();
  EXPECT_EQ(testing::AppSeam::projects(app()).records().size(), 0u) << "cancelled: nothing created";
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("新建项目\n请输入项目名称："));

  // Spaces around the name are given here. The later duplicate refusal for the bare name shows
  // that they were trimmed before the record was stored.
  center->name_entry()->setText(QStringLiteral("  一号  "));
  center->new_project_gui();
  ASSERT_EQ(testing::AppSeam::projects(app()).records().size(), 1u);
  // On success the entry is cleared. On the failure below it keeps its text.
  EXPECT_TRUE(center->name_entry()->text().isEmpty());
  EXPECT_EQ(workbench()->notebook()->currentIndex(), 1) << "opened in the detail tab";
  ASSERT_NE(detail(), nullptr);
  EXPECT_EQ(detail()->status_label()->text(), QStringLiteral("项目已创建；请点击“导入所选目录”选择本项目素材"));
  ASSERT_EQ(center->model()->rowCount(), 1) << "refreshed on projects_changed";
  // A new project with no jobs shows "0 / 0" in column 3, and a job later changes it (next test).
  EXPECT_EQ(center->model()->index(0, 3).data().toString(), QStringLiteral("0 / 0"));

  center->name_entry()->setText(QStringLiteral("一号"));
  center->new_project_gui();
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("新建项目失败\n已存在同名项目"));
  EXPECT_EQ(center->name_entry()->text(), QStringLiteral("一号")) << "the entry keeps its text";

  // With no row selected, delete only shows a notice and asks nothing.
  center->table()->clearSelection();
  center->delete_selected_project_gui();
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("删除项目\n请先选择一个项目"));
  center->select_row(0);
  // Answering no keeps the record. The question names the project and says that local material
  // stays.
  dialogs::set_next_answer(false);
  center->delete_selected_project_gui();
  EXPECT_EQ(testing::AppSeam::projects(app()).records().size(), 1u);
  EXPECT_EQ(dialogs::last_message(),
            QStringLiteral("删除项目\n只从工作台删除“一号”的记录。\n不会删除本机素材，确定继续吗？"));
  // Answering yes removes the record, and the model follows through the change signal.
  dialogs::set_next_answer(true);
  center->delete_selected_project_gui();
  EXPECT_EQ(testing::AppSeam::projects(app()).records().size(), 0u);
  EXPECT_EQ(center->model()->rowCount(), 0);
}

TEST_F(WorkbenchFixture, ProjectCenterRefreshKeepsRowsWhenOnlyCountsMove) {
  window->open_workbench();
  ui::ProjectCenterPage* center = workbench()->project_center_page();
  const std::string first = testing::AppSeam::projects(app()).create({.name = "甲"}).record["id"];
  const std::string second = testing::AppSeam::projects(app()).create({.name = "乙"}).record["id"];
  ASSERT_EQ(center->model()->rowCount(), 2);
  center->select_row(1);
  // The two spies tell a full model reset from a row update, so the test can prove which path the
  // refresh took.
  QSignalSpy resets(center->model(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(center->model(), &QAbstractItemModel::dataChanged);

  // A job of the second project moves its counts: that row is redrawn, nothing else.
  testing::RecordSeam::jobs(testing::AppSeam::jobs(app()))
      .push_back(Json{{"id", "j1"}, {"project_id", second}, {"status", "submitted"}, {"captured_video_count", 3}});
  // The job was pushed straight into the store without any announcement, so the refresh is
  // triggered by hand.
  window->projects_changed();
  EXPECT_EQ(resets.count(), 0);
  // Exactly one dataChanged is emitted, and its top-left and bottom-right both lie in row 1, so
  // row 0 is not redrawn.
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.front()[0].toModelIndex().row(), 1);
  EXPECT_EQ(changes.front()[1].toModelIndex().row(), 1);
  // One submitted job gives this row "1 / 0", and its captured_video_count of 3 fills column 4.
  // Row 0 stays at "0".
  EXPECT_EQ(center->model()->index(1, 3).data().toString(), QStringLiteral("1 / 0"));
  EXPECT_EQ(center->model()->index(1, 4).data().toString(), QStringLiteral("3"));
  EXPECT_EQ(center->model()->index(0, 4).data().toString(), QStringLiteral("0"));
  // A second refresh over identical data emits nothing.
  window->projects_changed();
  EXPECT_EQ(changes.count(), 1) << "nothing moved: nothing redrawn";
  ASSERT_EQ(center->table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(center->table()->selectionModel()->selectedRows().front().row(), 1);

  // Another list of projects: drawn anew, the selection follows its project.
  testing::RecordSeam::jobs(testing::AppSeam::jobs(app())).clear();
  // Removing a project announces itself, so resets becomes 1 without a manual projects_changed
  // call. The selection follows project second from row 1 to row 0.
  testing::AppSeam::projects(app()).remove(first);
  EXPECT_EQ(resets.count(), 1);
  ASSERT_EQ(center->model()->rowCount(), 1);
  ASSERT_EQ(center->table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(center->table()->selectionModel()->selectedRows().front().row(), 0);
  EXPECT_EQ(center->model()->rows().front().id, second);
}

TEST_F(WorkbenchFixture, DetailPageScansOffThreadDebouncesAndRefreshes) {
  const std::string a = testing::AppSeam::accounts(app()).create_account("甲")["id"];
  const std::string b = testing::AppSeam::accounts(app()).create_account("乙")["id"];
  const fs::path root = make_project(3);
  const CreatedProject created =
      testing::AppSeam::projects(app()).create({.name = "详情", .project_dir = path_text(root), .assignment_mode = "sequential"});
  window->open_workbench();
  // The time of opening is kept because the 5 s detail refresh is phased from here; the
  // computation further down uses it.
  const std::int64_t opened_at = f.loop.now_ms();
  workbench()->open_project_detail(created.record["id"]);
  ASSERT_NE(detail(), nullptr);
  // The scan runs on another thread, so at this point it may still be running or may already be
  // finished. Both are accepted.
  EXPECT_TRUE(detail()->scanning() || detail()->group_model()->rowCount() == 3);
  wait_scan();
  EXPECT_TRUE(detail()->busy_indicator()->isHidden());
  ASSERT_EQ(detail()->group_model()->rowCount(), 3);
  EXPECT_EQ(detail()->status_label()->text(), QStringLiteral("已识别 3 个分组 · 图片 3 张 · 音频 0 个"));

  // The user selects two accounts: nothing happens before 80 ms of quiet.
  QListWidget* list = detail()->account_list();
  // The selections at 0 ms and 50 ms each restart the 80 ms quiet period. At 79 ms after the
  // second, nothing is mapped. At 80 ms the two accounts fill the first groups in sequential
  // order, and G3 stays unselected.
  list->item(0)->setSelected(true);
  f.loop.advance(50);
  list->item(1)->setSelected(true);
  f.loop.advance(79);
  EXPECT_EQ(detail()->group_model()->index(0, ui::kAccountColumn).data().toString(), QStringLiteral("未选择"));
  f.loop.advance(1);
  EXPECT_EQ(detail()->group_model()->index(0, ui::kAccountColumn).data().toString(), QStringLiteral("甲"));
  EXPECT_EQ(detail()->group_model()->index(2, ui::kAccountColumn).data().toString(), QStringLiteral("未选择"));
  EXPECT_EQ(detail()->status_label()->text(),
            QStringLiteral("已自动对应 2 个分组；剩余 1 个分组可继续选账号或手动设置"));

  // The row editor's choice: mapping, selection and the manual mode.
  list->item(1)->setSelected(false);
  // Lets the debounced reaction to this deselection run before the row editor commits.
  f.loop.advance(80);
  // A row commit sets the mapping, switches the mode to manual and selects the account in the
  // list, all in one step.
  detail()->commit_row_account(2, QStringLiteral("乙"));
  EXPECT_EQ(detail()->mode_choice()->currentText(), QStringLiteral("完全手动"));
  EXPECT_TRUE(list->item(1)->isSelected());
  EXPECT_EQ(detail()->group_model()->index(2, ui::kAccountColumn).data().toString(), QStringLiteral("乙"));
  EXPECT_EQ(detail()->status_label()->text(), QStringLiteral("已设置：G3 → 乙"));
  // 200 ms is well past the 80 ms quiet period. G3 still shows 乙, so the selection made by the
  // program queued no remapping.
  f.loop.advance(200);
  EXPECT_EQ(detail()->group_model()->index(2, ui::kAccountColumn).data().toString(), QStringLiteral("乙"))
      << "a program-made selection triggers no mapping";

  // Starting a group turns its row orange while its job waits for the launcher.
  detail()->start_single_project_group(2);
  EXPECT_EQ(detail()->status_label()->text(), QStringLiteral("已启动：G3 → 乙"));
  // Fetches the index afresh on each call instead of holding one across model redraws.
  const auto status = [&] { return detail()->group_model()->index(2, ui::kStatusColumn); };
  EXPECT_EQ(status().data().toString(), QStringLiteral("投喂中 0/2"));
  // Orange (#c46a08) marks a job that is still waiting or running.
  EXPECT_EQ(status().data(Qt::ForegroundRole).value<QBrush>().color(), QColor(QStringLiteral("#c46a08")));

  // The launcher's tick finds no browser here and fails the job; that change of the job list
  // redraws the row at once, in red with the restart action.
  f.loop.advance(100);
  // The launcher tick ran within these 100 ms and set the job to error. That announced change
  // redraws the row in red with the restart action.
  EXPECT_EQ(testing::RecordSeam::jobs(testing::AppSeam::jobs(app())).back()["status"], "error");
  EXPECT_EQ(status().data().toString(), QStringLiteral("失败"));
  EXPECT_EQ(detail()->group_model()->index(2, ui::kActionColumn).data().toString(), QStringLiteral("重新生成"));
  EXPECT_EQ(status().data(Qt::ForegroundRole).value<QBrush>().color(), QColor(QStringLiteral("#d44747")));

  // A change nobody announces shows at the next 5 s refresh.
  Json& job = testing::RecordSeam::jobs(testing::AppSeam::jobs(app())).back();
  // The job is edited in place without an announcement, so only the periodic refresh can pick up
  // the change.
  job["status"] = "generating";
  job["captured_video_count"] = 1;
  // Finds the first refresh tick after now. If the detail opened at 1000 and now is 1460, then
  // (460 / 5000 + 1) * 5000 = 5000, so the next tick is at 6000.
  const std::int64_t next_refresh =
      opened_at + ((f.loop.now_ms() - opened_at) / DETAIL_REFRESH_MS + 1) * DETAIL_REFRESH_MS;
  // One millisecond before the tick the row still shows the failure. The tick itself shows the new
  // status with 1 captured video.
  f.loop.advance(next_refresh - f.loop.now_ms() - 1);
  EXPECT_EQ(status().data().toString(), QStringLiteral("失败"));
  f.loop.advance(1);
  EXPECT_EQ(status().data().toString(), QStringLiteral("生成中 1/2"));
  EXPECT_EQ(status().data(Qt::ForegroundRole).value<QBrush>().color(), QColor(QStringLiteral("#c46a08")));
  EXPECT_EQ(detail()->group_model()->index(2, ui::kActionColumn).data().toString(), QStringLiteral("打开"));
}

TEST_F(WorkbenchFixture, RowAccountEditorCommitsTheChoiceAndSwitchesToManual) {
  testing::AppSeam::accounts(app()).create_account("甲");
  const std::string b = testing::AppSeam::accounts(app()).create_account("乙")["id"];
  const fs::path root = make_project(2);
  const CreatedProject created =
      testing::AppSeam::projects(app()).create({.name = "编辑", .project_dir = path_text(root), .assignment_mode = "round_robin"});
  // The window is shown and exposed so that the click coordinates from visualRect land on real
  // geometry.
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->open_workbench();
  workbench()->open_project_detail(created.record["id"]);
  wait_scan();
  QTreeView* table = detail()->group_table();
  const QModelIndex cell = detail()->group_model()->index(1, ui::kAccountColumn);
  ASSERT_EQ(cell.data().toString(), QStringLiteral("未选择"));

  // A click on the cell opens a drop-down over it, preset to the first account.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
  // The editor is an index widget that covers exactly the clicked cell's rectangle.
  auto* editor = qobject_cast<QComboBox*>(table->indexWidget(cell));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->geometry(), table->visualRect(cell));
  // The drop-down starts on the first account even though the cell shows that no account is
  // chosen. The click also selects row 1.
  EXPECT_EQ(editor->currentText(), QStringLiteral("甲"));
  EXPECT_EQ(detail()->selected_row(), 1);

  // Escape closes it without a commit.
  QTest::keyClick(editor, Qt::Key_Escape);
  // Lets the events queued by the key press run before the closed editor is checked.
  QApplication::processEvents();
  EXPECT_EQ(table->indexWidget(cell), nullptr);
  EXPECT_EQ(cell.data().toString(), QStringLiteral("未选择"));
  // Escape leaves the mode unchanged, still the label of the round_robin mode the project was
  // created with.
  EXPECT_EQ(detail()->mode_choice()->currentText(), QStringLiteral("循环轮询"));

  // Choosing a name commits the mapping, selects the account and switches to manual.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
  editor = qobject_cast<QComboBox*>(table->indexWidget(cell));
  ASSERT_NE(editor, nullptr);
  // setCurrentIndex alone does not emit activated, so the test emits it itself, as a user's choice
  // would.
  editor->setCurrentIndex(1);
  Q_EMIT editor->activated(1);
  QApplication::processEvents();
  EXPECT_EQ(table->indexWidget(cell), nullptr) << "closed after the commit";
  EXPECT_EQ(cell.data().toString(), QStringLiteral("乙"));
  // Mappings are keyed by the group folder's path. Row 1 is folder G2, and it maps to the id of
  // account 乙.
  EXPECT_EQ(detail()->detail().copy().mappings.value(path_text(root / "G2"), std::string()), b);
  EXPECT_EQ(detail()->mode_choice()->currentText(), QStringLiteral("完全手动"));
  EXPECT_TRUE(detail()->account_list()->item(1)->isSelected());
  EXPECT_EQ(detail()->status_label()->text(), QStringLiteral("已设置：G2 → 乙"));
  // A selection made by the program after the commit must not start a debounced remapping.
  f.loop.advance(200);
  EXPECT_EQ(cell.data().toString(), QStringLiteral("乙")) << "the program's selection maps nothing";

  // Saving writes the manual mapping to the record.
  detail()->save_project_detail();
  // Reads the stored record back to check that the manual mode and mapping were saved.
  const Json& stored = testing::AppSeam::projects(app()).find_project(created.record["id"]);
  EXPECT_EQ(stored["assignment_mode"], "manual");
  EXPECT_EQ(stored["account_mappings"].value(path_text(root / "G2"), std::string()), b);
}

// Records as the library keeps them, newest first: two of 乙, one of 甲, two of a deleted account.
Json sample_videos(const std::string& a, const std::string& b) {
  // v4 alone has saved_at, and v1 alone has a title. v3's url is a command-line switch rather than
  // a web address. v5 has no url at all.
  return Json::array(
      {Json{{"id", "v1"}, {"account_id", b}, {"title", "海边"}, {"url", "https://v.example/1.mp4"}},
       Json{{"id", "v2"}, {"account_id", "acc_gone"}, {"account_name", "旧号"}, {"url", "https://v/2"}},
       Json{{"id", "v3"}, {"account_id", a}, {"url", "--remote-debugging-port=9222"}},
       Json{{"id", "v4"}, {"account_id", b}, {"saved_at", "2026-01-01 08:00:00"}, {"url", "https://v/4"}},
       Json{{"id", "v5"}, {"account_id", "acc_gone"}, {"account_name", "旧号"}}});
}

TEST_F(WorkbenchFixture, VideoListGroupsSelectsDeletesAndKeepsSelection) {
  const std::string a = testing::AppSeam::accounts(app()).create_account("甲")["id"];
  const std::string b = testing::AppSeam::accounts(app()).create_account("乙")["id"];
  testing::RecordSeam::videos(testing::AppSeam::videos(app())) = sample_videos(a, b);
  window->open_workbench();
  ui::VideoListPage* page = workbench()->video_list_page();
  ASSERT_EQ(workbench()->notebook()->widget(3), page);
  ui::VideoListModel* model = page->model();
  QTreeView* table = page->table();
  // Five videos in all: one saved (v4) and two under the deleted account (v2 and v5).
  EXPECT_EQ(page->summary_label()->text(),
            QStringLiteral("账号 2 个  ·  视频 5 个  ·  已保存 1 个  ·  历史账号记录 2 个"));
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->group_index(1).data().toString(), QStringLiteral("乙（2）"));
  EXPECT_EQ(model->group_index(1).siblingAtColumn(1).data().toString(), QStringLiteral("共 2 个视频"));
  EXPECT_EQ(model->group_index(2).data().toString(), QStringLiteral("旧号（历史记录 2）"));
  // Account groups start expanded. The history group for the deleted account starts collapsed.
  EXPECT_TRUE(table->isExpanded(model->group_index(0)));
  EXPECT_FALSE(table->isExpanded(model->group_index(2))) << "history groups start collapsed";
  // Group 1 holds 乙's records, newest first, so its row 1 is v4. Because v4 has no title, the
  // default title text is shown.
  const QModelIndex v4 = model->video_index(1, 1);
  EXPECT_EQ(v4.data().toString(), QStringLiteral("视频 2"));
  EXPECT_EQ(v4.siblingAtColumn(1).data().toString(), QStringLiteral("豆包生成视频"));
  EXPECT_EQ(v4.siblingAtColumn(3).data().toString(), QStringLiteral("已保存"));

  // A new video keeps the selection on the same record.
  const auto select = [&](const QModelIndex& index, bool add = false) {
    table->selectionModel()->select(
        index, (add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) | QItemSelectionModel::Rows);
  };
  select(v4);
  ASSERT_EQ(page->selected_video_records().size(), 1u);
  EXPECT_EQ(page->selected_video_records()[0]["id"], "v4");
  Json& records = testing::RecordSeam::videos(testing::AppSeam::videos(app()));
  // Inserting at the front (newest first) shifts the row positions. The selection stays on v4
  // because it follows the record, not the row.
  records.insert(records.begin(), Json{{"id", "v0"}, {"account_id", b}, {"url", "https://v/0"}});
  window->videos_changed();
  ASSERT_EQ(page->selected_video_records().size(), 1u);
  EXPECT_EQ(page->selected_video_records()[0]["id"], "v4");
  EXPECT_EQ(model->group_index(1).data().toString(), QStringLiteral("乙（3）"));

  // A history group selects nothing: delete does not even ask.
  dialogs::clear_shown_messages();
  // Selecting a history group header covers no videos, so delete shows no dialog at all.
  select(model->group_index(2));
  page->delete_video_records();
  EXPECT_TRUE(dialogs::shown_messages().isEmpty());
  // An account group and one history video, answered no, then yes.
  select(model->group_index(1));
  // The history group is expanded so that its child row can be selected.
  table->setExpanded(model->group_index(2), true);
  // Adds v5, the second record of the history group. The 乙 group now holds v0, v1 and v4, so 3 + 1
  // = 4 records are named in the question.
  select(model->video_index(2, 1), true);
  dialogs::set_next_answer(false);
  page->delete_video_records();
  EXPECT_EQ(dialogs::last_message(),
            QStringLiteral("删除记录\n确定删除选中的 4 条视频记录吗？\n不会删除已经保存的视频文件。"));
  // Answering no leaves all 6 records.
  EXPECT_EQ(records.size(), 6u);
  dialogs::set_next_answer(true);
  page->delete_video_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], "v2");
  EXPECT_EQ(records[1]["id"], "v3");
  // Deleting writes the store to the videos file, which now holds the 2 remaining records.
  EXPECT_EQ(read_json(app().context().data.videos_file(), Json()).size(), 2u) << "written";
  // With v4 deleted, 0 are saved. Only v2 is left under the deleted account.
  EXPECT_EQ(page->summary_label()->text(),
            QStringLiteral("账号 2 个  ·  视频 2 个  ·  已保存 0 个  ·  历史账号记录 1 个"));
  EXPECT_TRUE(table->isExpanded(model->group_index(2))) << "the user's expansion is kept";
}

TEST_F(WorkbenchFixture, VideoListOpenAndSaveReportWhatFailed) {
  const std::string a = testing::AppSeam::accounts(app()).create_account("甲")["id"];
  const std::string b = testing::AppSeam::accounts(app()).create_account("乙")["id"];
  testing::RecordSeam::videos(testing::AppSeam::videos(app())) = sample_videos(a, b);
  window->open_workbench();
  ui::VideoListPage* page = workbench()->video_list_page();
  ui::VideoListModel* model = page->model();
  const auto select = [&](const QModelIndex& index) {
    page->table()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  };

  // With nothing selected, both actions explain the problem instead of acting.
  page->table()->clearSelection();
  page->open_selected_video();
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("请选择视频\n请先选择一个视频记录。"));
  page->save_selected_videos();
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("请选择视频\n请选择要无水印保存的视频。"));

  // Group 2's first video is v2, whose account no longer exists.
  select(model->video_index(2, 0));
  page->open_selected_video();
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("账号不存在\n该视频所属账号已经被删除。"));
  select(model->video_index(0, 0));  // an address that would be a browser switch
  page->open_selected_video();
  // The switch-like address is refused before any process is started.
  EXPECT_TRUE(dialogs::last_message().startsWith(QStringLiteral("打开失败\n该视频地址不是 http:// 或 https:// 网址")));
  EXPECT_TRUE(f.spawner.started.empty());

  // Several videos into a folder that cannot be made: said once, nothing started.
  select(model->group_index(1));
  // A plain file named 占用 makes its subfolder impossible to create.
  testing::write_file(f.home / "占用", "x");
  dialogs::set_next_folder(QString::fromStdString(path_text(f.home / "占用" / "下")));
  page->save_selected_videos();
  EXPECT_TRUE(dialogs::last_message().startsWith(QStringLiteral("无水印保存失败\n无法创建保存目录 ")));
  // The progress bar never appears when the save fails up front.
  EXPECT_TRUE(page->save_progress()->isHidden());
  // A nullopt folder stands for a cancelled folder picker. Nothing is shown and nothing is saved.
  dialogs::set_next_folder(std::nullopt);
  dialogs::clear_shown_messages();
  page->save_selected_videos();
  EXPECT_TRUE(dialogs::shown_messages().isEmpty()) << "cancelled";
}

TEST_F(WorkbenchFixture, SchedulerTabDrawsThePageModelAndForwardsEdits) {
  window->open_workbench();
  ui::SchedulerTab* tab = workbench()->scheduler_page();
  ASSERT_TRUE(workbench()->notebook()->widget(2)->isAncestorOf(tab));
  EXPECT_FALSE(tab->placeholder()->isHidden());
  // With no accounts, the counters are zero and the slider is disabled.
  EXPECT_EQ(tab->counter(0)->text(), QStringLiteral("0 / 0"));
  EXPECT_FALSE(tab->slider()->isEnabled());
  EXPECT_EQ(tab->slider_max_label()->text(), QStringLiteral("最高 0"));
  EXPECT_EQ(tab->log_view()->toPlainText(), QStringLiteral("等待开始运行……"));

  testing::AppSeam::accounts(app()).create_account("甲");
  testing::AppSeam::accounts(app()).create_account("乙");
  ASSERT_EQ(tab->rows().size(), 2u) << "rows follow accounts_changed";
  EXPECT_TRUE(tab->placeholder()->isHidden());
  // New accounts start with a limit of 3 and the "可用" chip.
  EXPECT_EQ(tab->rows()[0].limit->value(), 3);
  EXPECT_EQ(tab->rows()[1].chip->text(), QStringLiteral("可用"));
  EXPECT_EQ(tab->selected_label()->text(), QStringLiteral("已选择 2 个"));

  // Blank lines are not counted, so this text holds 3 tasks. The second figure is 6 while both
  // accounts at limit 3 are enabled, and drops to 3 once one is disabled.
  tab->task_box()->setPlainText(QStringLiteral("t1\n  t2 \n\nt3\n"));
  EXPECT_EQ(tab->counter(0)->text(), QStringLiteral("3 / 6"));
  EXPECT_EQ(tab->counter(1)->text(), QStringLiteral("2"));
  // Saving drops the trailing newline but keeps the inner spaces and the blank line.
  EXPECT_EQ(read_json(app().context().data.scheduler_file(), Json())["tasks"], "t1\n  t2 \n\nt3");

  // Disabling account 1 changes its chip and the selected count, and enables the slider with a
  // maximum of 3.
  tab->rows()[1].enabled->click();
  EXPECT_EQ(tab->rows()[1].chip->text(), QStringLiteral("已停用"));
  EXPECT_EQ(tab->selected_label()->text(), QStringLiteral("已选择 1 个"));
  EXPECT_EQ(tab->counter(0)->text(), QStringLiteral("3 / 3"));
  EXPECT_EQ(tab->slider()->maximum(), 3);
  EXPECT_TRUE(tab->slider()->isEnabled());
  // A limit of 0 marks the account as at its limit and drops the figures to 0.
  tab->rows()[0].limit->setValue(0);
  EXPECT_EQ(tab->rows()[0].chip->text(), QStringLiteral("已达上限"));
  EXPECT_EQ(tab->rows()[0].today->text(), QStringLiteral("0 / 0"));
  EXPECT_EQ(tab->counter(1)->text(), QStringLiteral("0"));
  const Json stored = read_json(app().context().data.scheduler_file(), Json());
  // quotas keeps both accounts, including the disabled one.
  EXPECT_EQ(stored["quotas"].size(), 2u);
  EXPECT_EQ(stored["concurrency"], 0) << "no enabled account has a limit";

  // The log view: one message, red for a failure; "清空" replaces it.
  testing::AppSeam::scheduler(app()).scheduler_log_write("【失败】某组", true);
  // The log view shows only the latest message. A failure colours it red.
  EXPECT_EQ(tab->log_view()->toPlainText(), QStringLiteral("【失败】某组"));
  EXPECT_TRUE(tab->log_view()->styleSheet().contains(QStringLiteral("#c93636")));
  testing::AppSeam::scheduler(app()).stop_scheduler();
  // Stopping the queue replaces the message and switches to the blue-grey style.
  EXPECT_EQ(tab->log_view()->toPlainText(), QStringLiteral("已停止本轮任务队列。已打开的账号浏览器不会被强制关闭。"));
  EXPECT_TRUE(tab->log_view()->styleSheet().contains(QStringLiteral("#4f6f8d")));
  EXPECT_EQ(tab->counter(3)->text(), QStringLiteral("0"));

  // The site profile's override: none, then one in force and the names it changes.
  EXPECT_EQ(tab->site_profile_label()->text(), QStringLiteral("站点配置：使用扩展自带的默认配置"));
  // The override file is only noticed when the watcher polls, hence the advance by the watch
  // interval.
  testing::write_file(f.config.settings_home / "site_profile.json", R"({"selectors": {"editor": "#v2"}})");
  f.loop.advance(App::kSiteProfileWatchMs);
  EXPECT_EQ(tab->site_profile_label()->text(), QStringLiteral("站点配置：覆盖文件生效，改动选择器 editor"));

  // The tab's own button switches the notebook back to the project center.
  workbench()->notebook()->setCurrentIndex(2);
  for (auto* button : tab->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("打开项目中心")) button->click();
  }
  EXPECT_EQ(workbench()->notebook()->currentIndex(), 0);
}

TEST_F(WorkbenchFixture, StaleCopyIsNotWrittenWithoutConfirmation) {
  const fs::path root = make_project(1);
  const std::string id = testing::AppSeam::projects(app()).create({.name = "旧", .project_dir = path_text(root)}).record["id"];
  window->open_workbench();
  workbench()->open_project_detail(id);
  wait_scan();
  // Renames the record behind the page's back, so the page's copy is now older than the store.
  testing::AppSeam::projects(app()).update({.project = id, .name = "新名"});
  dialogs::set_next_answer(false);
  // Saving a stale copy asks first. Answering no keeps the newer record and shows the failure.
  detail()->save_project_detail();
  EXPECT_EQ(testing::AppSeam::projects(app()).find_project(id)["name"], "新名") << "the newer record stays";
  EXPECT_TRUE(dialogs::last_message().startsWith(QStringLiteral("保存项目失败\n该项目已在别处被修改")));

  // Once the record is removed, saving reports the deletion and does not create the record again.
  testing::AppSeam::projects(app()).remove(id);
  detail()->save_project_detail();
  EXPECT_TRUE(dialogs::last_message().contains(QStringLiteral("已被删除")));
  EXPECT_TRUE(testing::AppSeam::projects(app()).records().empty());
}

TEST_F(WorkbenchFixture, VanishedFolderShowsTheFailureAndKeepsTheTable) {
  const fs::path root = make_project(2);
  const CreatedProject created = testing::AppSeam::projects(app()).create({.name = "消失", .project_dir = path_text(root)});
  window->open_workbench();
  workbench()->open_project_detail(created.record["id"]);
  wait_scan();
  ASSERT_EQ(detail()->group_model()->rowCount(), 2);
  // Deleting the folder makes the next scan fail.
  fs::remove_all(root);
  detail()->refresh_project_detail();
  wait_scan();
  // A failed scan keeps the last table and shows a message other than the success text.
  EXPECT_EQ(detail()->group_model()->rowCount(), 2) << "the previous table stays";
  EXPECT_FALSE(detail()->status_label()->text().startsWith(QStringLiteral("已识别")));
  EXPECT_FALSE(detail()->status_label()->text().isEmpty());
}

}  // namespace
}  // namespace tav
