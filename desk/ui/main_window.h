#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

#include <memory>

#include "desk/app/window_services.h"
#include "desk/core/ports.h"

namespace tav {

class TrayIcon;
namespace ui {
class LauncherView;
}

// The top-level window: the launcher view above the status line. It is the core's window shell
// and listener; it never changes records except through the core's operations.
class MainWindow : public QMainWindow, public WindowShell, public Listener {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void attach(WindowServices services);
  // `_configure_style` and `_build_ui`: the launcher view; called during start-up.
  void build();
  void set_tray(TrayIcon* tray) { tray_ = tray; }

  // WindowShell
  void hide_to_tray() override;
  void show_from_tray() override;
  void remove_tray_icon() override;
  void destroy() override;
  bool exists() const override { return !destroyed_; }

  // Listener
  void accounts_changed() override;
  void status_text(const std::string& text) override;
  void codex_connected(const std::string& when) override;
  void show_message(const std::string& title, const std::string& text, bool error) override;
  void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answer) override;

  QLabel* status_label() const { return status_; }
  ui::LauncherView* launcher_view() const { return launcher_view_; }

  // Picks a folder and activates it; errors are shown, the previous root stays active.
  void choose_data_root();
  // Back from the workbench: the launcher view at the launcher's title and size.
  void show_launcher_view();
  // "▦  任务栏" and "↻  检查更新" until their views and the update client are wired in.
  void open_workbench();
  void check_for_updates();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<WindowServices> services_;
  TrayIcon* tray_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  ui::LauncherView* launcher_view_ = nullptr;
  QLabel* status_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace tav
