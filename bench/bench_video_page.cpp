// The video list tab on the UI thread with 10,000 records spread over 200 accounts and a few
// deleted ones: a full rebuild, and the refresh that follows one new video (selection and top
// row kept). Offscreen Qt, the core on the manual loop, the window shown.
#include <benchmark/benchmark.h>

#include "tests/support/app_fixture.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "desk/accounts/account_registry.h"
#include "desk/ui/main_window.h"
#include "desk/ui/video_list_page.h"
#include "desk/ui/workbench_view.h"
#include "desk/videos/video_library.h"

namespace {

using namespace tav;

constexpr int kAccounts = 200;

struct VideoPage {
  testing::AppFixture f;
  std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
  std::unique_ptr<App> app;
  std::vector<std::string> accounts;
  long long next = 0;

  VideoPage() {
    f.config.detect_installed_browsers = false;
    app = std::make_unique<App>(f.config, f.loop, f.clock, f.spawner, *window, *window);
    window->attach(app->window_services());
    const WorkbenchServices services = app->workbench_services();
    window->attach_workbench(services);
    app->start();
    window->build();
    for (int a = 1; a <= kAccounts; ++a) {
      accounts.push_back(services.accounts.create_account("账号" + std::to_string(1000 + a).substr(1))["id"]);
    }
    Json& records = testing::RecordSeam::videos(services.videos);
    for (int i = 0; i < 10000; ++i) records.push_back(record());
    window->show();
    window->open_workbench();
    window->workbench_view()->notebook()->setCurrentIndex(3);
    ui::VideoListPage* page = window->workbench_view()->video_list_page();
    // The user has a few rows selected and has scrolled down a little.
    page->table()->selectionModel()->select(page->model()->video_index(1, 3),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page->table()->scrollTo(page->model()->video_index(0, 40), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
  }

  Json record() {
    ++next;
    const bool gone = next % 50 == 0;
    Json r{{"id", "video_" + std::to_string(next)},
           {"account_id", gone ? "acc_deleted" : accounts[static_cast<std::size_t>(next % kAccounts)]},
           {"account_name", gone ? "旧账号" : "账号"},
           {"title", "第" + std::to_string(next) + "个视频"},
           {"url", "https://v.example/" + std::to_string(next) + ".mp4"},
           {"created_at", "2026-01-01 08:00:00"}};
    if (next % 3 == 0) r["saved_at"] = "2026-01-01 09:00:00";
    return r;
  }
};

VideoPage& page() {
  static VideoPage* p = new VideoPage();  // lives to the end of the program, like the window
  return *p;
}

void BM_VideoListRebuild10000(benchmark::State& state) {
  ui::VideoListPage* list = page().window->workbench_view()->video_list_page();
  for (auto _ : state) {
    list->refresh_workbench();
    QApplication::processEvents();  // the view's layout and painting, as the event loop runs them next
    benchmark::DoNotOptimize(list->model()->rowCount());
  }
  state.counters["records"] = static_cast<double>(page().app->workbench_services().videos.records().size());
}
BENCHMARK(BM_VideoListRebuild10000)->Unit(benchmark::kMillisecond);

// One report arrives: the newest record goes in front (the oldest leaves at the cap) and the
// page redraws from videos_changed.
void BM_VideoListRefreshAfterOneVideo(benchmark::State& state) {
  VideoPage& p = page();
  ui::VideoListPage* list = p.window->workbench_view()->video_list_page();
  for (auto _ : state) {
    state.PauseTiming();
    Json& records =
        testing::RecordSeam::videos(p.app->workbench_services().videos);  // the library recounts after the change
    records.insert(records.begin(), p.record());
    records.erase(records.end() - 1);
    state.ResumeTiming();
    p.window->videos_changed();
    QApplication::processEvents();
  }
  state.counters["selected"] = static_cast<double>(list->selected_video_records().size());
}
BENCHMARK(BM_VideoListRefreshAfterOneVideo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::_Exit(0);  // the page's fixture is left to the end of the process, as the program's window
}
