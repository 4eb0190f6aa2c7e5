#include "desk/ui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/paths.h"
#include "desk/core/app.h"
#include "desk/core/config.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/tray_icon.h"

namespace tav {

namespace {
QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(APP_TITLE));
  resize(900, 620);
  setMinimumSize(820, 540);
  setStyleSheet(QStringLiteral("QMainWindow { background: #eef2f7; }"));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(central);
  header->setObjectName("header");
  header->setStyleSheet(QStringLiteral("#header { background: #0f4c81; } QLabel { color: #ffffff; }"));
  auto* header_layout = new QHBoxLayout(header);
  auto* title = new QLabel(QString::fromUtf8(APP_NAME) + "  " + QString::fromUtf8(APP_VERSION), header);
  title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
  header_layout->addWidget(title);
  header_layout->addStretch(1);
  codex_ = new QLabel(QStringLiteral("Codex：未连接"), header);
  codex_->setStyleSheet(QStringLiteral("padding: 3px 8px; border-radius: 4px;"));
  header_layout->addWidget(codex_);
  data_root_button_ = new QPushButton(QStringLiteral("📁  数据目录"), header);
  connect(data_root_button_, &QPushButton::clicked, this, &MainWindow::choose_data_root);
  header_layout->addWidget(data_root_button_);
  layout->addWidget(header);

  root_label_ = new QLabel(central);
  root_label_->setContentsMargins(12, 8, 12, 8);
  layout->addWidget(root_label_);
  layout->addStretch(1);

  status_ = new QLabel(QStringLiteral("准备就绪"), central);
  status_->setObjectName("status");
  status_->setContentsMargins(12, 6, 12, 6);
  status_->setStyleSheet(QStringLiteral("#status { background: #dde5f0; color: #203047; }"));
  layout->addWidget(status_);
  setCentralWidget(central);
}

MainWindow::~MainWindow() = default;

void MainWindow::attach(App& app) { app_ = &app; }

void MainWindow::build() {}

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

void MainWindow::status_text(const std::string& text) { status_->setText(q(text)); }

void MainWindow::codex_connected(const std::string& when) {
  codex_->setText(QStringLiteral("Codex：已连接"));
  codex_->setToolTip(q(when));
  codex_->setStyleSheet(QStringLiteral("padding: 3px 8px; border-radius: 4px; color: #ffffff; background: #167d5b;"));
}

void MainWindow::data_root_changed(const std::string& root) {
  root_label_->setText(QStringLiteral("当前数据目录：") + q(root));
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

void MainWindow::closeEvent(QCloseEvent* event) {
  if (destroyed_ || !app_) {
    event->accept();
    return;
  }
  event->ignore();
  app_->on_close();
}

}  // namespace tav
