// The project pages on the UI thread: the project center rebuilt with 500 projects, the detail
// table rebuilt with 300 groups, and the 5-second runtime refresh of those 300 groups (one job
// each). Offscreen Qt, the core on the manual loop.
#include <benchmark/benchmark.h>

#include "tests/support/app_fixture.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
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
    window->attach_workbench({app->context(), app->accounts(), app->browsers(), app->projects(), app->jobs(),
                              app->automation().jobs(), app->scheduler(), app->videos()});
    app->start();
    window->build();
    const std::string account = app->accounts().create_account("账号001")["id"];
    app->accounts().set_account_quota(account, 9999, true);
    const fs::path root = f.home / "big";
    for (int g = 1; g <= 300; ++g) {
      const fs::path folder = root / ("G" + std::to_string(g));
      testing::write_file(folder / "分镜词.txt", "【分镜段落1/2】一\n【分镜段落2/2】二\n");
      testing::write_file(folder / "01.png", "png");
    }
    for (int p = 1; p <= 499; ++p) {
      app->projects().create_project_record({{"name", "项目" + std::to_string(p)}, {"assignment_mode", "manual"}});
    }
    detail_id = app->projects().create_project_record(
        {{"name", "大项目"}, {"project_dir", path_text(root)}, {"assignment_mode", "manual"}})["project"]["id"];
    window->open_workbench();
    window->workbench_view()->open_project_detail(detail_id);
    ui::ProjectDetailPage* page = window->workbench_view()->project_detail_page();
    testing::run_until(f.loop, [&] { return !page->scanning(); });
    page->select_all_accounts(true);
    page->detail().copy().assignment_mode = "round_robin";
    page->detail().save();
    // Jobs for every group, in several states (a dry run would not count: real jobs).
    app->automation().jobs().start_project_automation(Json{{"project_id", detail_id}});
  }
};

Pages& pages() {
  static Pages* p = new Pages();  // lives to the end of the program, like the window
  return *p;
}

void BM_ProjectCenterRebuild500(benchmark::State& state) {
  ui::ProjectCenterPage* center = pages().window->workbench_view()->project_center_page();
  for (auto _ : state) {
    center->refresh_project_center();
    benchmark::DoNotOptimize(center->model()->rowCount());
  }
  state.counters["rows"] = center->model()->rowCount();
}
BENCHMARK(BM_ProjectCenterRebuild500)->Unit(benchmark::kMillisecond);

void BM_DetailTableRebuild300(benchmark::State& state) {
  ui::ProjectDetailPage* page = pages().window->workbench_view()->project_detail_page();
  for (auto _ : state) {
    page->group_model()->set_rows(page->detail().rows());
    benchmark::DoNotOptimize(page->group_model()->rowCount());
  }
  state.counters["rows"] = page->group_model()->rowCount();
  state.counters["jobs"] = static_cast<double>(pages().app->jobs().records().size());
}
BENCHMARK(BM_DetailTableRebuild300)->Unit(benchmark::kMillisecond);

void BM_DetailRuntimeRefresh300(benchmark::State& state) {
  ui::ProjectDetailPage* page = pages().window->workbench_view()->project_detail_page();
  for (auto _ : state) page->render_runtime();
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
