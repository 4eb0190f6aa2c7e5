// The project pages on the UI thread with 200 accounts registered: the project center with 500
// projects rebuilt and refreshed as the detail's 5-second tick does, the detail table rebuilt
// with 300 groups, and the 5-second runtime refresh of those 300 groups (one job each, spread
// over the accounts). Offscreen Qt, the core on the manual loop.
#include <benchmark/benchmark.h>

#include "tests/support/app_fixture.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
#include "desk/projects/project_center.h"
#include "desk/projects/project_store.h"
#include "desk/ui/main_window.h"
#include "desk/ui/project_center_page.h"
#include "desk/ui/project_detail_page.h"
#include "desk/ui/workbench_view.h"

namespace {

namespace fs = std::filesystem;
using namespace tav;

struct Pages {
  testing::AppFixture f;
  std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
  std::unique_ptr<App> app;
  std::string detail_id;

  Pages() {
    f.config.detect_installed_browsers = false;
    app = std::make_unique<App>(f.config, f.loop, f.clock, f.spawner, *window, *window);
    window->attach(app->window_services());
    const WorkbenchServices services = app->workbench_services();
    window->attach_workbench(services);
    app->start();
    window->build();
    for (int a = 1; a <= 200; ++a) {
      const std::string account = services.accounts.create_account("账号" + std::to_string(1000 + a).substr(1))["id"];
      services.accounts.set_account_quota(account, 9999, true);
    }
    const fs::path root = f.home / "big";
    for (int g = 1; g <= 300; ++g) {
      const fs::path folder = root / ("G" + std::to_string(g));
      testing::write_file(folder / "分镜词.txt", "【分镜段落1/2】一\n【分镜段落2/2】二\n");
      testing::write_file(folder / "01.png", "png");
    }
    for (int p = 1; p <= 499; ++p) {
      services.projects.create({.name = "项目" + std::to_string(p), .assignment_mode = "manual"});
    }
    detail_id = services.projects
                    .create({.name = "大项目", .project_dir = path_text(root), .assignment_mode = "manual"})
                    .record["id"];
    window->show();
    window->open_workbench();
    window->workbench_view()->open_project_detail(detail_id);
    ui::ProjectDetailPage* page = window->workbench_view()->project_detail_page();
    testing::run_until(f.loop, [&] { return !page->scanning(); });
    page->select_all_accounts(true);
    page->detail().copy().assignment_mode = "round_robin";
    page->detail().save();
    // Jobs for every group, in several states (a dry run would not count: real jobs).
    services.queue.start(start_request(Json{{"project_id", detail_id}}));
  }
};

Pages& pages() {
  static Pages* p = new Pages();  // lives to the end of the program, like the window
  return *p;
}

// Every row drawn anew, as after a project is added or deleted.
void BM_ProjectCenterRebuild500(benchmark::State& state) {
  Pages& p = pages();
  ui::ProjectCenterPage* center = p.window->workbench_view()->project_center_page();
  p.window->workbench_view()->notebook()->setCurrentIndex(0);  // the center in view
  for (auto _ : state) {
    center->model()->set_rows(project_center_rows(p.app->workbench_services().projects));
    QApplication::processEvents();  // the view's layout and painting, as the event loop runs them next
    benchmark::DoNotOptimize(center->model()->rowCount());
  }
  state.counters["rows"] = center->model()->rowCount();
  p.window->workbench_view()->notebook()->setCurrentIndex(1);  // back to the detail
}
BENCHMARK(BM_ProjectCenterRebuild500)->Unit(benchmark::kMillisecond);

// What the detail's 5-second tick sends after its runtime refresh: the project list "changed"
// (its counts follow the jobs), seen by the center and by the open detail.
void BM_ProjectCenterRefresh500(benchmark::State& state) {
  Pages& p = pages();
  for (auto _ : state) {
    p.window->projects_changed();
    QApplication::processEvents();
  }
  state.counters["rows"] = p.window->workbench_view()->project_center_page()->model()->rowCount();
}
BENCHMARK(BM_ProjectCenterRefresh500)->Unit(benchmark::kMillisecond);

void BM_DetailTableRebuild300(benchmark::State& state) {
  ui::ProjectDetailPage* page = pages().window->workbench_view()->project_detail_page();
  for (auto _ : state) {
    page->group_model()->set_rows(page->detail().rows());
    QApplication::processEvents();
    benchmark::DoNotOptimize(page->group_model()->rowCount());
  }
  state.counters["rows"] = page->group_model()->rowCount();
  state.counters["jobs"] = static_cast<double>(pages().app->workbench_services().jobs.records().size());
}
BENCHMARK(BM_DetailTableRebuild300)->Unit(benchmark::kMillisecond);

void BM_DetailRuntimeRefresh300(benchmark::State& state) {
  ui::ProjectDetailPage* page = pages().window->workbench_view()->project_detail_page();
  for (auto _ : state) {
    page->render_runtime();
    QApplication::processEvents();
  }
  state.counters["rows"] = page->group_model()->rowCount();
}
BENCHMARK(BM_DetailRuntimeRefresh300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::_Exit(0);  // the pages' fixture is left to the end of the process, as the program's window
}
