// What the UI thread spends when one launcher tick starts the browsers of 20 accounts, at the
// desk's scale (200 accounts, 10,000 video records) with its real main window listening: the
// tick itself (job list saved, extension checked, browsers started as the program starts them)
// and everything the starts and the DevTools exchanges post back until all 20 have answered (a
// stand-in browser that exits at once). Time spent waiting for those posts is not counted.
// Offscreen Qt, the core on the manual loop.
#include <benchmark/benchmark.h>

#include "tests/support/app_fixture.h"

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/process.h"
#include "desk/accounts/extension_links.h"
#include "desk/app/app.h"
#include "desk/automation/job_queue.h"
#include "desk/ui/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace tav;

constexpr int kAccounts = 200;
constexpr int kVideos = 10000;
constexpr int kLaunched = 20;

std::string local_text(std::time_t t) {
  char text[32];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// accounts.json and videos.json as the desk keeps them: videos newest first over a week.
void seed(const fs::path& root, double now) {
  Json accounts = Json::array();
  for (int i = 0; i < kAccounts; ++i) {
    const auto created = static_cast<std::time_t>(now) - 40 * 86400 + i * 60;
    accounts.push_back(Json{{"id", "acc_" + std::to_string(created) + "_" + std::to_string(10000000 + i)},
                            {"name", "账号" + std::to_string(1000 + i)},
                            {"created_at", local_text(created)}});
  }
  Json videos = Json::array();
  for (int n = 0; n < kVideos; ++n) {
    const auto created = static_cast<std::time_t>(now - 7.0 * 86400 * n / kVideos);
    const Json& account = accounts[static_cast<std::size_t>((n * 7919) % kAccounts)];
    const std::string id = account["id"];
    videos.push_back(Json{{"id", "video_" + std::to_string(created * 1000LL) + "_" + std::to_string(100000 + n)},
                          {"account_id", id},
                          {"created_at", local_text(created)},
                          {"account_name", account["name"]},
                          {"url", "https://video.example.test/" + id + "/" + std::to_string(n) + ".mp4"},
                          {"poster_url", ""},
                          {"title", "豆包生成视频"},
                          {"vid", ""},
                          {"source", "doubao"},
                          {"watermark_free", n % 3 != 0},
                          {"source_order", n % 4}});
  }
  fs::create_directories(root);
  write_json(root / "accounts.json", accounts);
  write_json(root / "videos.json", videos);
}

void write_group(const fs::path& folder, int group) {
  testing::write_file(folder / u8_path("分镜词.txt"),
                      "【分镜段落1/2】镜头一：组" + std::to_string(group) + "\n【分镜段落2/2】镜头二\n");
  testing::write_file(folder / "01.png", std::string(2048, 'p'));
  testing::write_file(folder / "02.mp3", std::string(4096, 'm'));
}

// One desk at scale with 20 accounts picked, a project of 20 groups on them, and the real
// spawner starting a stand-in browser.
struct Desk {
  testing::AppFixture f;
  SystemProcessSpawner spawner;
  std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
  std::unique_ptr<App> app;
  std::vector<Json> accounts;
  Json names = Json::array();
  std::chrono::steady_clock::duration busy{};

  explicit Desk(bool starts_elsewhere) {
    app = std::make_unique<App>(f.config, f.loop, f.clock, spawner, *window, *window);
    seed(f.data_root(), f.clock.now());
    window->attach(app->window_services());
    const WorkbenchServices services = app->workbench_services();
    window->attach_workbench(services);
    AppHooks hooks;
    hooks.build_main_window = [this] { window->build(); };
    app->start(hooks);
    app->start_browsers_off_ui_thread(starts_elsewhere);
    const fs::path browser = f.home / "browser" / "chrome";
    testing::write_file(browser, "#!/bin/sh\nexit 0\n");
    fs::permissions(browser, fs::perms::owner_all);
    services.browsers.choose_browser(path_text(browser));
    for (int i = 0; i < kLaunched; ++i) {
      accounts.push_back(services.accounts.records()[static_cast<std::size_t>(i * (kAccounts / kLaunched))]);
      names.push_back(accounts.back()["name"]);
    }
  }
  ~Desk() {
    app.reset();
    window.reset();
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  void start_project() {
    const fs::path project = f.home / "projects" / "p";
    for (int g = 1; g <= kLaunched; ++g) write_group(project / ("G" + std::to_string(g)), g);
    app->workbench_services().queue.start(start_request(
        Json{{"project_dir", path_text(project)}, {"accounts", names}, {"assignment_mode", "round_robin"}}));
  }
  // Runs `work` and counts its time as the UI thread's.
  template <typename Work>
  void on_ui_thread(Work work) {
    const auto began = std::chrono::steady_clock::now();
    work();
    busy += std::chrono::steady_clock::now() - began;
  }
  bool answered() {
    auto& links = app->workbench_services().browsers.extension_links();
    for (const auto& account : accounts) {
      const Json view = links.view(account["id"].get<std::string>());
      if (!view["loaded_by_pipe"].get<bool>() && view["load_error"].get<std::string>().empty()) return false;
    }
    return true;
  }
  // What the starts and the DevTools exchanges post back, until every browser answered (the App
  // must outlive them); waiting for the posts does not count.
  bool settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered() && std::chrono::steady_clock::now() < limit) {
      f.loop.wait_for_posted(std::chrono::milliseconds(10));
      on_ui_thread([&] { f.loop.run_ready(); });
    }
    // The account list's redraw, which gathers what the answers reported.
    on_ui_thread([&] { f.loop.advance(LINKS_REDRAW_DELAY_MS); });
    return answered();
  }
};

void BM_LaunchTwentyAccountsInOneTick(benchmark::State& state) {
  double tick_ms = 0;
  double after_ms = 0;
  for (auto _ : state) {
    Desk desk(true);
    desk.start_project();
    desk.f.loop.advance(FIRST_TICK_DELAY_MS - 1);
    desk.on_ui_thread([&] { desk.f.loop.advance(1); });  // the launcher tick
    const auto tick = desk.busy;
    if (!desk.settle()) state.SkipWithError("the DevTools exchanges did not end");
    state.SetIterationTime(std::chrono::duration<double>(desk.busy).count());
    tick_ms += std::chrono::duration<double, std::milli>(tick).count();
    after_ms += std::chrono::duration<double, std::milli>(desk.busy - tick).count();
  }
  // The tick itself, and what the starts and exchanges posted back after it.
  state.counters["tick_ms"] = benchmark::Counter(tick_ms, benchmark::Counter::kAvgIterations);
  state.counters["posted_ms"] = benchmark::Counter(after_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LaunchTwentyAccountsInOneTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same 20 browsers started one by one as a tick started them before: each start checks the
// extension, waits on the UI thread until the browser runs, and redraws the account list.
void BM_LaunchTwentyAccountsOneByOne(benchmark::State& state) {
  for (auto _ : state) {
    Desk desk(false);
    desk.on_ui_thread([&] {
      for (const auto& account : desk.accounts)
        desk.app->workbench_services().browsers.launch_account(account, "https://chat.test/");
    });
    if (!desk.settle()) state.SkipWithError("the DevTools exchanges did not end");
    state.SetIterationTime(std::chrono::duration<double>(desk.busy).count());
  }
}
BENCHMARK(BM_LaunchTwentyAccountsOneByOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
