#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include "desk/core/ports.h"

namespace tav {

class App;
class TrayIcon;

// The top-level window: header, the launcher view and the status line. It is the core's
// window shell and listener; it never changes records except through the core's operations.
class MainWindow : public QMainWindow, public WindowShell, public Listener {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void attach(App& app);
  void build();  // the launcher view; called during start-up
  void set_tray(TrayIcon* tray) { tray_ = tray; }

  // WindowShell
  void hide_to_tray() override;
  void show_from_tray() override;
  void remove_tray_icon() override;
  void destroy() override;
  bool exists() const override { return !destroyed_; }

  // Listener
  void status_text(const std::string& text) override;
  void codex_connected(const std::string& when) override;
  void data_root_changed(const std::string& root) override;
  void show_message(const std::string& title, const std::string& text, bool error) override;
  void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answer) override;

  QLabel* status_label() const { return status_; }
  QLabel* codex_label() const { return codex_; }
  QPushButton* data_root_button() const { return data_root_button_; }

  // Picks a folder and activates it; errors are shown, the previous root stays active.
  void choose_data_root();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  App* app_ = nullptr;
  TrayIcon* tray_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* codex_ = nullptr;
  QLabel* root_label_ = nullptr;
  QPushButton* data_root_button_ = nullptr;
  bool destroyed_ = false;
};

}  // namespace tav
