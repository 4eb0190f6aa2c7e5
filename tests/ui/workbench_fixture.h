#pragma once
// A started core on the manual loop and a built main window over it, as the program composes
// them: the window is the core's listener and shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/paths.h"
#include "desk/projects/project_store.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/main_window.h"
#include "desk/ui/project_detail_page.h"
#include "desk/ui/workbench_view.h"
#include "tests/support/app_fixture.h"

namespace tav {

struct WorkbenchFixture : ::testing::Test {
  testing::AppFixture f;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<App> app_;  // after the window: it goes first

  void SetUp() override {
    dialogs::clear_shown_messages();
    window = std::make_unique<MainWindow>();
    f.config.detect_installed_browsers = false;
    // The window is the core's listener and shell, as in the program.
    app_ = std::make_unique<App>(f.config, f.loop, f.clock, f.spawner, *window, *window);
    App& app = *app_;
    window->attach(app.window_services());
    window->attach_workbench(app.workbench_services());
    app.start();
    window->build();
  }
  void TearDown() override { app_.reset(); }
  App& app() { return *app_; }
  ui::WorkbenchView* workbench() { return window->workbench_view(); }
  ui::ProjectDetailPage* detail() { return workbench()->project_detail_page(); }
  std::filesystem::path make_group(const std::filesystem::path& folder) {
    testing::write_file(folder / u8_path("分镜词.txt"), "【分镜段落1/2】一\n【分镜段落2/2】二\n");
    testing::write_file(folder / "01.png", "png");
    return folder;
  }
  std::filesystem::path make_project(int groups) {
    const std::filesystem::path root = f.home / "proj";
    for (int g = 1; g <= groups; ++g) make_group(root / ("G" + std::to_string(g)));
    return root;
  }
  void wait_scan() {
    ASSERT_TRUE(testing::run_until(f.loop, [&] { return !detail()->scanning(); }));
  }
  // A project record over a folder of `groups` groups; its id.
  std::string make_project_record(const std::string& name, int groups, const std::string& mode = "sequential") {
    const CreatedProject created = testing::AppSeam::projects(app()).create(
        {.name = name, .project_dir = path_text(make_project(groups)), .assignment_mode = mode});
    return created.record["id"];
  }
  // A browser file that exists: launches then "start" (the spawner only records them).
  void give_browser() {
    const std::filesystem::path browser = f.home / "chrome";
    testing::write_file(browser, "");
    app().context().state.browser_paths[app().context().state.browser_kind] = path_text(browser);
  }
};

}  // namespace tav
