/*
 * Top-level window that hosts the launcher view and the workbench, and receives the core's
 * notifications. The constructor builds only a placeholder stretch and the status line. attach
 * must come before build, which replaces the placeholder with the launcher view. The workbench is
 * created on first open and then hidden or shown as the views switch. Notifications refresh only
 * the views that already exist. A close request goes to WindowServices::on_close, and the window
 * really closes only after destroy.
 */
#include "desk/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QTimer>

#include "common/paths.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/core/config.h"
#include "desk/core/context.h"
#include "desk/ui/diagnostics_commands.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/launcher_view.h"
#include "desk/ui/qt_text.h"
#include "desk/ui/screen_fit.h"
#include "desk/ui/styles.h"
#include "desk/ui/tray_icon.h"
#include "desk/ui/workbench_view.h"

namespace tav {

using ui::q;

namespace {
QString color(const char* value) { return QString::fromUtf8(value); }
// The launcher's size and minimum; the workbench constants below are larger in both dimensions.
constexpr int kWidth = 900;
constexpr int kHeight = 620;
constexpr int kMinWidth = 820;
constexpr int kMinHeight = 540;
constexpr int kWorkbenchWidth = 1220;
constexpr int kWorkbenchHeight = 820;
constexpr int kWorkbenchMinWidth = 1040;
constexpr int kWorkbenchMinHeight = 680;
}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(APP_TITLE));
  resize(kWidth, kHeight);
  setMinimumSize(kMinWidth, kMinHeight);
  setStyleSheet(QStringLiteral("QMainWindow { background: %1; }").arg(color(ui::colors::page)));

  auto* central = new QWidget(this);
  layout_ = new QVBoxLayout(central);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // Kept at index 0 so the status line stays last; build deletes exactly this item.
  layout_->addStretch(1);  // replaced by the launcher view in build()

  // The status line exists from the start: the core writes to it before the view is built.
  status_ = new QLabel(QStringLiteral("准备就绪"), central);
  status_->setObjectName(QStringLiteral("status"));
  status_->setFont(ui::ui_font(9));
  status_->setContentsMargins(18, 8, 18, 8);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_->setStyleSheet(QStringLiteral("QLabel#status { background: %1; color: %2; }")
                             .arg(color(ui::colors::status_bg), color(ui::colors::status_fg)));
  layout_->addWidget(status_);
  setCentralWidget(central);
}

MainWindow::~MainWindow() = default;

// Later calls replace the services; build checks only whether some services are present.
void MainWindow::attach(WindowServices services) { services_ = std::make_unique<WindowServices>(std::move(services)); }

void MainWindow::attach_workbench(WorkbenchServices services) {
  workbench_services_ = std::make_unique<WorkbenchServices>(services);
}

// Does nothing without services, so attach must come first, and a second call returns because the
// view already exists.
void MainWindow::build() {
  if (!services_ || launcher_view_) return;
  ui::configure_style(*qApp);
  ui::LauncherHooks hooks;
  hooks.choose_data_root = [this] { choose_data_root(); };
  hooks.open_workbench = [this] { open_workbench(); };
  hooks.check_for_updates = [this] { check_for_updates(); };
  hooks.export_diagnostics = [this] { export_diagnostics(); };
  launcher_view_ =
      new ui::LauncherView(services_->accounts, services_->browsers, services_->ctx, std::move(hooks), centralWidget());
  // takeAt(0) hands back the stretch item, which is deleted here. The launcher then goes to index
  // 0 with stretch 1, above the status line.
  delete layout_->takeAt(0);  // the placeholder stretch
  layout_->insertWidget(0, launcher_view_, 1);
  // Fills the browser label and toggles before the first refresh from the launcher.
  launcher_view_->show_browser(services_->browsers.browser_changed());
}

void MainWindow::hide_to_tray() { hide(); }

void MainWindow::show_from_tray() {
  show();
  // Clears only the minimized bit and keeps any maximized state; raise and activateWindow bring it
  // to the front.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void MainWindow::remove_tray_icon() {
  if (tray_) tray_->remove();
}

void MainWindow::destroy() {
  // destroyed_ makes repeated calls harmless and also tells closeEvent to accept from now on.
  if (destroyed_) return;
  destroyed_ = true;
  hide();
  QCoreApplication::quit();
}

// Only the accounts notice reaches both views; a view not yet built is skipped.
void MainWindow::accounts_changed() {
  if (launcher_view_) launcher_view_->refresh_accounts();
  if (workbench_) workbench_->refresh_accounts();
}

void MainWindow::videos_changed() {
  if (workbench_) workbench_->refresh_videos();
}

void MainWindow::scheduler_changed() {
  if (workbench_) workbench_->refresh_scheduler();
}

// The scheduler log has no refresh of its own; the whole scheduler page is redrawn.
void MainWindow::scheduler_log_changed() {
  if (workbench_) workbench_->refresh_scheduler();
}

void MainWindow::activity_changed() {
  if (workbench_) workbench_->refresh_activity();
}

void MainWindow::projects_changed() {
  if (workbench_) workbench_->refresh_project_center();
}

void MainWindow::jobs_changed() {
  if (workbench_) workbench_->refresh_runtime();
}

// Works before build because status_ is created in the constructor.
void MainWindow::status_text(const std::string& text) { status_->setText(q(text)); }

void MainWindow::codex_connected(const std::string& /*when*/) {
  if (launcher_view_) launcher_view_->set_codex_connected();
}

void MainWindow::show_message(const std::string& title, const std::string& text, MessageKind kind) {
  dialogs::show_message(this, kind, q(title), q(text));
}

void MainWindow::previous_crash(const std::string& text, const std::string& folder) {
  // Told during start-up: the box waits until the window is on the screen.
  QTimer::singleShot(0, this, [this, text, folder] { ui::show_crash_notice(this, text, folder); });
}

void MainWindow::export_diagnostics() {
  if (services_) ui::export_diagnostics(this, services_->diagnostics_export);
}

void MainWindow::confirm(const std::string& title, const std::string& text, std::function<void(bool)> answer) {
  // Answers synchronously: `answer` runs before confirm returns.
  answer(dialogs::ask_yes_no(this, q(title), q(text)));
}

void MainWindow::choose_data_root() {
  if (!services_) return;
  const QString start = q(path_text(services_->ctx.state.data_root));
  const QString folder = dialogs::pick_folder(this, QStringLiteral("选择多账号数据目录"), start);
  // An empty string means the picker was cancelled, so the data root is left as it is.
  if (folder.isEmpty()) return;
  try {
    services_->choose_data_root(u8_path(folder.toStdString()));
  } catch (const std::exception& e) {
    services_->ctx.diag().caught("window: 数据目录", e);
    // Read after the failure, so the status line and the box name the root that is still in use.
    const std::string active = path_text(services_->ctx.state.data_root);
    services_->ctx.set_status("数据目录切换失败，仍在使用：" + active);
    dialogs::show_error(this, QStringLiteral("数据目录"),
                        q(std::string("无法使用所选数据目录：") + e.what() + "\n仍在使用：" + active));
  }
}

void MainWindow::show_launcher_view() {
  // Hides the workbench but keeps it, so reopening it does not rebuild it.
  if (workbench_) workbench_->hide();
  status_->show();
  if (launcher_view_) launcher_view_->show();
  setWindowTitle(QString::fromUtf8(APP_TITLE));
  if (isMaximized() || isFullScreen()) showNormal();
  setMinimumSize(kMinWidth, kMinHeight);  // first: the workbench's larger minimum would clamp the size
  // Example: from the 1220×820 workbench, the minimum drops to 820×540 first, then place asks for
  // 900×620.
  place(QSize(kWidth, kHeight));
  if (services_) services_->ctx.set_status("数据目录：" + path_text(services_->ctx.state.data_root));
}

void MainWindow::open_workbench() {
  // Without workbench services it shows an info box and leaves the launcher view as it is.
  if (!workbench_services_) {
    dialogs::show_info(this, QStringLiteral("任务栏"), QStringLiteral("任务栏视图尚未就绪。"));
    return;
  }
  if (launcher_view_) launcher_view_->hide();
  status_->hide();
  setWindowTitle(QStringLiteral("任务栏 - ") + QString::fromUtf8(APP_VERSION));
  if (isMaximized() || isFullScreen()) showNormal();
  // Raised before place, so fit_on_screen is given the workbench's minimum and not the launcher's.
  setMinimumSize(kWorkbenchMinWidth, kWorkbenchMinHeight);
  place(QSize(kWorkbenchWidth, kWorkbenchHeight));
  if (!workbench_) {
    workbench_ = new ui::WorkbenchView(
        *workbench_services_, [this] { show_launcher_view(); }, centralWidget());
    // Index 1 puts it above the status line, whether index 0 holds the launcher view or the
    // placeholder.
    layout_->insertWidget(1, workbench_, 1);
  }
  workbench_->show();
  // Refreshed on every open, not only on creation.
  workbench_->refresh_on_show();
}

void MainWindow::place(QSize wanted) {
  // Growing from the launcher's size and place would push the workbench past a small screen's
  // edge, where its right-hand buttons and status line cannot be reached.
  const QScreen* where = screen();
  // A hidden window, or one with no screen, is only resized; there is no on-screen position to
  // keep.
  if (!isVisible() || !where) {
    resize(wanted);
    return;
  }
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  // The frame borders on each side, e.g. a frame left of 100 with a client left of 108 gives a
  // left margin of 8.
  const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
  setGeometry(ui::fit_on_screen(where->availableGeometry(), frame, margins, wanted, minimumSize()));
}

void MainWindow::show_project_center_tab() {
  if (workbench_) workbench_->show_project_center_tab();
}

void MainWindow::check_for_updates() {
  // Passes true, which the launcher's hook marks as a manual check.
  if (services_) services_->check_for_updates(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (destroyed_ || !services_) {
    event->accept();
    return;
  }
  // Ignoring keeps the window open; WindowServices::on_close decides what happens next, and a
  // later destroy lets the next close through.
  event->ignore();
  services_->on_close();
}

}  // namespace tav
