#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

#include <memory>

#include "desk/app/window_services.h"
#include "desk/app/workbench_services.h"
#include "desk/core/ports.h"

namespace tav {

class TrayIcon;
namespace ui {
class LauncherView;
class WorkbenchView;
}  // namespace ui

// The top-level window: the launcher view above the status line. It is the core's window shell
// and listener; it never changes records except through the core's operations.
class MainWindow : public QMainWindow, public WindowShell, public Listener {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void attach(WindowServices services);
  // The subsystems of the workbench pages; without them "▦  任务栏" only tells so.
  void attach_workbench(WorkbenchServices services);
  // The style and the launcher view; called during start-up.
  void build();
  void set_tray(TrayIcon* tray) { tray_ = tray; }

  // WindowShell
  void hide_to_tray() override;
  void show_from_tray() override;
  void show_workbench() override { open_workbench(); }
  void remove_tray_icon() override;
  void destroy() override;
  bool exists() const override { return !destroyed_; }

  // Listener
  void accounts_changed() override;
  void projects_changed() override;
  void jobs_changed() override;
  void videos_changed() override;
  void scheduler_changed() override;
  void scheduler_log_changed() override;
  void activity_changed() override;
  void status_text(const std::string& text) override;
  void codex_connected(const std::string& when) override;
  void show_message(const std::string& title, const std::string& text, MessageKind kind) override;
  void previous_crash(const std::string& text, const std::string& folder) override;
  void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answer) override;

  QLabel* status_label() const { return status_; }
  ui::LauncherView* launcher_view() const { return launcher_view_; }
  // Null until the workbench was first shown.
  ui::WorkbenchView* workbench_view() const { return workbench_; }

  // Picks a folder and activates it; errors are shown, the previous root stays active.
  void choose_data_root();
  // Back from the workbench: the launcher view at the launcher's title and size.
  void show_launcher_view();
  // The workbench view, built on first use; later calls show it again with its tabs as they were.
  void open_workbench();
  // Nothing before the workbench exists.
  void show_project_center_tab();
  void check_for_updates();
  void export_diagnostics();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Resizes to `wanted` (client size) while keeping the window whole on its screen.
  void place(QSize wanted);
  std::unique_ptr<WindowServices> services_;
  TrayIcon* tray_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  ui::LauncherView* launcher_view_ = nullptr;
  std::unique_ptr<WorkbenchServices> workbench_services_;
  ui::WorkbenchView* workbench_ = nullptr;
  QLabel* status_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace tav
