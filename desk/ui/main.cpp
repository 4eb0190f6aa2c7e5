#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "common/crash_report.h"
#include "common/diagnostics_log.h"
#include "common/paths.h"
#include "common/process.h"
#include "desk/app/app.h"
#include "desk/app/second_start.h"
#include "desk/core/config.h"
#include "desk/core/system_clock.h"
#include "desk/ui/main_window.h"
#include "desk/ui/qt_event_loop.h"
#include "desk/ui/qt_messages.h"
#include "desk/ui/start_menu_shortcut.h"
#include "desk/ui/translation.h"
#include "desk/ui/tray_icon.h"

namespace {

// Without a display the program still serves its HTTP API.
void choose_platform() {
#ifndef _WIN32
  const bool has_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (!has_display && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const tav::PortChoice port = tav::parse_control_port(tav::env_var(tav::CONTROL_PORT_VARIABLE));
  if (!port.error.empty()) {
    std::cerr << port.error << std::endl;
    return 2;
  }
  // Before anything else, so every later failure, Qt's included, leaves a trace.
  tav::DiagnosticsLog diagnostics(tav::DESK_DIAGNOSTICS_NAME);
  tav::install_crash_handler("TavrineDesk", tav::VERSION);
  choose_platform();
  tav::ui::install_qt_message_handler(diagnostics);
  QApplication qt_app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  tav::ui::install_qt_translation(qt_app);

  tav::AppConfig config = tav::AppConfig::from_environment(port.port);
  try {
    std::filesystem::create_directories(config.settings_home);
  } catch (const std::exception& e) {
    diagnostics.caught("start-up: creating the settings folder", e, tav::DiagnosticLevel::critical);
    std::cerr << e.what() << std::endl;
    return 1;
  }

  tav::QtEventLoop loop(&qt_app);
  tav::SystemClock clock;
  tav::SystemProcessSpawner spawner;
  auto window = std::make_unique<tav::MainWindow>();
  const QIcon icon(QString::fromStdString(tav::path_text(config.resource_dir / "app.ico")));
  window->setWindowIcon(icon);
  tav::App app(config, loop, clock, spawner, *window, *window);
  app.set_diagnostics(diagnostics);
  app.start_browsers_off_ui_thread(true);  // the system's spawner may be called from any thread
  window->attach(app.window_services());
  window->attach_workbench(app.workbench_services());
  tav::TrayIcon tray(app.tray_actions(), icon);
  window->set_tray(&tray);

  // A load benchmark's view of the UI thread's stalls; never set in normal use.
  if (const auto lateness = tav::env_var("TAVRINE_PUMP_LATENESS_FILE"); lateness && !lateness->empty()) {
    app.log_pump_lateness_to(tav::u8_path(*lateness));
  }

  tav::AppHooks hooks;
  hooks.build_main_window = [&window] { window->build(); };
  hooks.start_tray = [&tray] { tray.start(); };
  hooks.ensure_shortcut = [&diagnostics] { tav::ensure_start_menu_shortcut(diagnostics); };
  try {
    app.start(hooks);
  } catch (const tav::DeskAlreadyRunning& taken) {
    // Another desk owns this settings folder or data root: it shows itself, this one ends.
    const std::string failure = tav::ask_running_desk_to_show(config.settings_home, taken, diagnostics);
    if (failure.empty()) return 0;
    std::cerr << failure << std::endl;
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
      QMessageBox::warning(nullptr, QString::fromUtf8(tav::APP_NAME), QString::fromUtf8(failure.c_str()));
    }
    return 1;
  } catch (const std::exception& e) {
    diagnostics.caught("start-up abandoned", e, tav::DiagnosticLevel::critical);
    std::cerr << e.what() << std::endl;
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
      QMessageBox::critical(nullptr, QString::fromUtf8(tav::APP_NAME), QString::fromUtf8(e.what()));
    }
    return 1;
  }
  window->show();
  // Tests crash a real desk on purpose to see its report and the next start's notice.
  if (const auto crash = tav::env_var("TAVRINE_TEST_CRASH"); crash && !crash->empty()) {
    QTimer::singleShot(200, [kind = *crash] { tav::crash_for_test(kind); });
  }
  return QApplication::exec();
}
