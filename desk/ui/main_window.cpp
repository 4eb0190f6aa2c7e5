#include "desk/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>

#include "common/paths.h"
#include "desk/core/app.h"
#include "desk/core/config.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/launcher_view.h"
#include "desk/ui/styles.h"
#include "desk/ui/tray_icon.h"

namespace tav {

namespace {
QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
constexpr int kWidth = 900;
constexpr int kHeight = 620;
constexpr int kMinWidth = 820;
constexpr int kMinHeight = 540;
}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(APP_TITLE));
  resize(kWidth, kHeight);
  setMinimumSize(kMinWidth, kMinHeight);
  setStyleSheet(QStringLiteral("QMainWindow { background: #eef2f7; }"));

  auto* central = new QWidget(this);
  layout_ = new QVBoxLayout(central);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->addStretch(1);  // replaced by the launcher view in build()

  // The status line exists from the start: the core writes to it before the view is built.
  status_ = new QLabel(QStringLiteral("准备就绪"), central);
  status_->setObjectName(QStringLiteral("status"));
  status_->setFont(ui::ui_font(9));
  status_->setContentsMargins(18, 8, 18, 8);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_->setStyleSheet(QStringLiteral("QLabel#status { background: #dfe6ef; color: #516178; }"));
  layout_->addWidget(status_);
  setCentralWidget(central);
}

MainWindow::~MainWindow() = default;

void MainWindow::attach(App& app) { app_ = &app; }

void MainWindow::build() {
  if (!app_ || launcher_view_) return;
  ui::_configure_style(*qApp);
  ui::LauncherHooks hooks;
  hooks.choose_data_root = [this] { choose_data_root(); };
  hooks.open_workbench = [this] { open_workbench(); };
  hooks.check_for_updates = [this] { check_for_updates(); };
  launcher_view_ = new ui::LauncherView(*app_, std::move(hooks), centralWidget());
  delete layout_->takeAt(0);  // the placeholder stretch
  layout_->insertWidget(0, launcher_view_, 1);
  launcher_view_->show_browser(app_->browsers()._browser_changed());
}

void MainWindow::hide_to_tray() { hide(); }

void MainWindow::show_from_tray() {
  show();
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void MainWindow::remove_tray_icon() {
  if (tray_) tray_->remove();
}

void MainWindow::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  hide();
  QCoreApplication::quit();
}

void MainWindow::accounts_changed() {
  if (launcher_view_) launcher_view_->refresh_accounts();
}

void MainWindow::status_text(const std::string& text) { status_->setText(q(text)); }

void MainWindow::codex_connected(const std::string& /*when*/) {
  if (launcher_view_) launcher_view_->set_codex_connected();
}

void MainWindow::show_message(const std::string& title, const std::string& text, bool error) {
  if (error) {
    dialogs::show_error(this, q(title), q(text));
  } else {
    dialogs::show_info(this, q(title), q(text));
  }
}

void MainWindow::confirm(const std::string& title, const std::string& text, std::function<void(bool)> answer) {
  answer(dialogs::ask_yes_no(this, q(title), q(text)));
}

void MainWindow::choose_data_root() {
  if (!app_) return;
  const QString start = q(path_text(app_->state().data_root));
  const QString folder = dialogs::pick_folder(this, QStringLiteral("选择多账号数据目录"), start);
  if (folder.isEmpty()) return;
  try {
    app_->choose_data_root(u8_path(folder.toStdString()));
  } catch (const std::exception& e) {
    const std::string active = path_text(app_->state().data_root);
    app_->context().set_status("数据目录切换失败，仍在使用：" + active);
    dialogs::show_error(this, QStringLiteral("数据目录"),
                        q(std::string("无法使用所选数据目录：") + e.what() + "\n仍在使用：" + active));
  }
}

void MainWindow::show_launcher_view() {
  if (launcher_view_) launcher_view_->show();
  setWindowTitle(QString::fromUtf8(APP_TITLE));
  if (isMaximized() || isFullScreen()) showNormal();
  resize(kWidth, kHeight);
  setMinimumSize(kMinWidth, kMinHeight);
  if (app_) app_->context().set_status("数据目录：" + path_text(app_->state().data_root));
}

void MainWindow::open_workbench() {
  dialogs::show_info(this, QStringLiteral("任务栏"), QStringLiteral("任务栏视图即将推出。"));
}

void MainWindow::check_for_updates() {
  if (app_) app_->check_for_updates(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (destroyed_ || !app_) {
    event->accept();
    return;
  }
  event->ignore();
  app_->on_close();
}

}  // namespace tav
