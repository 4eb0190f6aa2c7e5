/*
 * Checks the main window's title, default and minimum size, and the tray icon's tooltip and
 * three-entry menu. It also checks that closing the window only hides it while the core keeps
 * running, and that App::show_from_tray brings it back with a new status line. Tray menu entries
 * don't act directly: each pushes a word onto the TrayQueue, which the test then pops.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "common/version.h"
#include "desk/ui/main_window.h"
#include "desk/ui/qt_event_loop.h"
#include "desk/ui/tray_icon.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

TEST(MainWindowShell, TitleSizesAndTrayMenu) {
  MainWindow window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tavrine工作台 - V" TAVRINE_VERSION));
  EXPECT_EQ(window.size(), QSize(900, 620));
  EXPECT_EQ(window.minimumSize(), QSize(820, 540));

  TrayQueue actions;
  TrayIcon tray(actions, QIcon());
  EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Tavrine工作台 V" TAVRINE_VERSION));
  const auto menu_actions = tray.icon().contextMenu()->actions();
  ASSERT_EQ(menu_actions.size(), 3);
  EXPECT_EQ(menu_actions[0]->text(), QStringLiteral("打开Tavrine工作台"));
  EXPECT_TRUE(menu_actions[1]->isSeparator());
  EXPECT_EQ(menu_actions[2]->text(), QStringLiteral("彻底退出"));
  // Quit is triggered before open, so the pops below show the queue hands words back in trigger
  // order, not menu order.
  menu_actions[2]->trigger();
  menu_actions[0]->trigger();
  EXPECT_EQ(actions.try_pop(), std::optional<std::string>("quit"));
  EXPECT_EQ(actions.try_pop(), std::optional<std::string>("show"));
}

TEST(MainWindowShell, CloseHidesThroughTheCore) {
  testing::TempDir home;
  // The core's timers die with the test: parented to qApp they would fire into a later test.
  QObject timers;
  QtEventLoop loop(&timers);
  testing::ManualClock clock;
  testing::RecordingSpawner spawner;
  AppConfig config;
  config.settings_home = home / "settings";
  config.resource_dir = testing::built_resource_dir();
  config.default_data_root = home / "data";
  config.server_port = 0;
  MainWindow window;
  // The window fills both window roles of App, as it does in the workbench fixture.
  App app(config, loop, clock, spawner, window, window);
  window.attach(app.window_services());
  app.start();
  window.show();
  // A close ends hidden, with the tray status shown and the window still existing, so the core can
  // restore it.
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.status_label()->text(), QStringLiteral("Tavrine工作台正在系统托盘中运行"));
  EXPECT_TRUE(window.exists());
  app.show_from_tray();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.status_label()->text(), QStringLiteral("已从系统托盘恢复"));
}

}  // namespace
}  // namespace tav
