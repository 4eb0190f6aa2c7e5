// Renders the workbench with a sample project of ten groups in mixed states into PNG files.
// Runs only when TAVRINE_SHOTS_DIR names a folder (scripts/screenshots.sh); skipped otherwise.
#include <gtest/gtest.h>

#include "tests/support/app_fixture.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
#include "desk/projects/project_store.h"
#include "desk/scheduler/scheduler.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/main_window.h"
#include "desk/ui/project_center_page.h"
#include "desk/ui/project_detail_page.h"
#include "desk/ui/scheduler_tab.h"
#include "desk/ui/video_list_page.h"
#include "desk/ui/workbench_view.h"
#include "desk/videos/video_library.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Five passes, against three in the fit tests, so the layouts settle before each grab.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

TEST(Screenshots, WorkbenchWithTenGroups) {
  // An unset or empty variable both skip, so ordinary test runs write nothing.
  const auto dir = env_var("TAVRINE_SHOTS_DIR");
  if (!dir || dir->empty()) GTEST_SKIP() << "TAVRINE_SHOTS_DIR not set";
  QDir().mkpath(QString::fromStdString(*dir));

  // Composed as in WorkbenchFixture: services are attached before the core starts, and the window
  // is built after it.
  testing::AppFixture f;
  f.config.detect_installed_browsers = false;
  MainWindow window;
  // Held in a unique_ptr so the end of the test can destroy the core before the window it reports
  // to.
  auto app = std::make_unique<App>(f.config, f.loop, f.clock, f.spawner, window, window);
  window.attach(app->window_services());
  window.attach_workbench(app->workbench_services());
  app->start();
  window.build();
  window.show();

  // The ids are reused for the detail page's chosen accounts and as owners of the sample videos.
  std::vector<std::string> ids;
  for (const char* name : {"账号001", "账号002", "账号003", "账号004", "账号005"}) {
    ids.push_back(testing::AppSeam::accounts(*app).create_account(name)["id"]);
  }
  const fs::path root = f.home / "样例项目";
  // Each of the ten groups has a four-segment storyboard file, an image and an audio file.
  for (int g = 1; g <= 10; ++g) {
    const fs::path folder = root / ("第" + std::to_string(g) + "组");
    testing::write_file(folder / u8_path("分镜词.txt"),
                        "【分镜段落1/4】一\n【分镜段落2/4】二\n【分镜段落3/4】三\n【分镜段落4/4】四\n");
    testing::write_file(folder / "01.png", "png");
    testing::write_file(folder / "02.mp3", "mp3");
  }
  // Two projects with no folder fill out the project center list.
  for (const char* name : {"海边短剧", "城市夜景"}) {
    testing::AppSeam::projects(*app).create({.name = name, .assignment_mode = "manual"});
  }
  const std::string id =
      testing::AppSeam::projects(*app)
          .create({.name = "样例项目", .project_dir = path_text(root), .assignment_mode = "sequential"})
          .record["id"];

  window.open_workbench();
  settle();
  // Files are numbered by their place in the set, not by when they are taken; 04 is taken last.
  window.grab().save(QString::fromStdString(*dir + "/01_project_center.png"));

  window.workbench_view()->open_project_detail(id);
  ui::ProjectDetailPage* page = window.workbench_view()->project_detail_page();
  ASSERT_TRUE(testing::run_until(f.loop, [&] { return !page->scanning(); }));
  page->select_all_accounts(true);
  page->detail().copy().selected_accounts = ids;
  // Ten groups over five accounts: the sequential mode would refuse them.
  page->mode_choice()->setCurrentIndex(page->mode_choice()->findData(QStringLiteral("round_robin")));
  page->start_detail_project();
  // If the start was refused, the last dialog message shows why.
  ASSERT_FALSE(testing::RecordSeam::jobs(testing::AppSeam::jobs(*app)).empty())
      << dialogs::last_message().toStdString();
  // Mixed states, as the extension and the watchdog would leave them.
  Json& jobs = testing::RecordSeam::jobs(testing::AppSeam::jobs(*app));
  // Eight states for at most the first eight jobs. Job 0 gets a deadline 187.4 seconds after the
  // manual clock's now, and jobs 1 and 7 get captured video counts of 2 and 4.
  const char* states[] = {"submitted", "generating", "error", "paused", "queued", "uploading", "ready", "generating"};
  for (std::size_t i = 0; i < jobs.size() && i < 8; ++i) {
    jobs[i]["status"] = states[i];
    if (i == 0) jobs[i]["generation_deadline_epoch"] = f.clock.now() + 187.4;
    if (i == 1) jobs[i]["captured_video_count"] = 2;
    if (i == 7) jobs[i]["captured_video_count"] = 4;
  }
  // The jobs were edited straight in their records, so both pages are redrawn by hand.
  page->render_runtime();
  window.workbench_view()->refresh_project_center();
  settle();
  window.grab().save(QString::fromStdString(*dir + "/02_project_detail.png"));
  window.workbench_view()->show_project_center_tab();
  settle();
  window.grab().save(QString::fromStdString(*dir + "/03_project_center_progress.png"));

  // The video list: 100 videos over the five accounts and a deleted one, some saved.
  Json& videos = testing::RecordSeam::videos(testing::AppSeam::videos(*app));
  // Counts down from 100 to 1. Multiples of 17 (17, 34, 51, 68, 85) belong to the deleted account,
  // the rest go to ids[i % 5], and multiples of 9 have no title. Times come from i % 10 and i % 6:
  // i = 7 gives 07:11, i = 50 gives 10:12, and i of 12 or less fall on the later day.
  for (int i = 100; i >= 1; --i) {
    const bool gone = i % 17 == 0;
    Json record{{"id", "video_" + std::to_string(i)},
                {"account_id", gone ? std::string("acc_deleted") : ids[static_cast<std::size_t>(i % 5)]},
                {"account_name", gone ? "已删除账号" : "账号"},
                {"title", i % 9 == 0 ? "" : "第" + std::to_string(i) + "段 · 海边日落"},
                {"url", "https://v.example/" + std::to_string(i) + ".mp4"},
                {"created_at", (i <= 12 ? "2026-01-01 0" : "2025-12-31 1") + std::to_string(i % 10) + ":1" +
                                   std::to_string(i % 6) + ":00"}};
    // Every third video, 33 of the 100, is marked as saved.
    if (i % 3 == 0) record["saved_at"] = "2026-01-01 10:00:00";
    videos.push_back(record);
  }
  // The records were filled directly, so the window is told the videos changed.
  window.videos_changed();
  window.workbench_view()->notebook()->setCurrentIndex(3);
  ui::VideoListPage* list = window.workbench_view()->video_list_page();
  // Selects the rows of the list model's group at index 1, so the shot shows a selection.
  list->table()->selectionModel()->select(list->model()->group_index(1),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
  settle();
  window.grab().save(QString::fromStdString(*dir + "/05_video_list.png"));

  // The scheduler mid-run: six accounts, twenty tasks planned and launched.
  ids.push_back(testing::AppSeam::accounts(*app).create_account("账号006")["id"]);
  // Two accounts get set_account_quota values unlike the rest, so the quota list shows more than
  // one kind of row.
  testing::AppSeam::accounts(*app).set_account_quota(ids[2], 1, true);
  testing::AppSeam::accounts(*app).set_account_quota(ids[4], 5, false);
  // An existing browser file, as in WorkbenchFixture::give_browser, lets the scheduler launch; the
  // spawner only records the launches.
  const fs::path browser = f.home / "chrome";
  testing::write_file(browser, "");
  app->context().state.browser_paths[app->context().state.browser_kind] = path_text(browser);
  window.workbench_view()->notebook()->setCurrentIndex(2);
  ui::SchedulerTab* scheduler = window.workbench_view()->scheduler_page();
  QString tasks;
  // Twenty task lines, one per shot number.
  for (int t = 1; t <= 20; ++t) tasks += QStringLiteral("海边短剧第%1镜：人物回头微笑\n").arg(t);
  scheduler->task_box()->setPlainText(tasks);
  testing::AppSeam::scheduler(*app).start_scheduler();
  settle();
  window.grab().save(QString::fromStdString(*dir + "/06_scheduler_running.png"));

  // Returning to the launcher is shot after the workbench pages.
  window.show_launcher_view();
  settle();
  window.grab().save(QString::fromStdString(*dir + "/04_launcher_after_return.png"));
  // The core goes before the window and the fixture are destroyed.
  app.reset();
}

}  // namespace
}  // namespace tav
