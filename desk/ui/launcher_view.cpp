/*
 * Builds the launcher page top to bottom: a coloured header, the browser card, the account
 * toolbar, the site bar and the account table card. Every account action goes to one
 * AccountCommands object, which the constructor creates last because it needs the table. Header
 * buttons call the optional LauncherHooks the window supplies. The browser toggles never keep
 * their own state: show_browser sets their checked state from BrowserLauncher::kind() each time
 * the browser line changes.
 */
#include "desk/ui/launcher_view.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/core/config.h"
#include "desk/ui/qt_text.h"
#include "desk/ui/styles.h"

namespace tav::ui {

namespace {

// Unlike text_label, which takes a colour, this applies a full style string, so the version badge
// can carry both a background and padding.
QLabel* label(QWidget* parent, const QString& text, const QFont& font, const QString& style) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(style);
  return l;
}

// A borderless badge sheet; both the waiting and the connected states of the header badge are
// painted with it.
QString badge_style(const char* background, const char* foreground) {
  return QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 2px 8px; }")
      .arg(QString::fromUtf8(background), QString::fromUtf8(foreground));
}

// A white card with the thin border.
QFrame* card(QWidget* parent, const char* name) {
  auto* frame = new QFrame(parent);
  // The object name scopes the sheet through an ID selector. A bare QFrame selector would also box
  // every QLabel inside the card, since QLabel derives from QFrame.
  frame->setObjectName(QString::fromUtf8(name));
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; }")
                           .arg(QString::fromUtf8(name), c(colors::card), c(colors::card_border)));
  return frame;
}

}  // namespace

// Children are added in build order, so the vertical order on screen follows the calls below.
LauncherView::LauncherView(AccountRegistry& accounts, BrowserLauncher& browsers, Context& ctx, LauncherHooks hooks,
                           QWidget* parent)
    : QWidget(parent), accounts_(accounts), browsers_(browsers), ctx_(ctx), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("launcher_view"));
  // The window's own minimum (820 × 540) rules; the content never forces the window wider.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

  // Zero margins and spacing let the header span the full width with no gap above the content.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(build_header());

  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("content"));
  // The ID selector keeps the page background from cascading into the child widgets.
  content->setStyleSheet(QStringLiteral("QWidget#content { background: %1; }").arg(c(colors::page)));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(22, 18, 22, 18);
  column->setSpacing(12);
  column->addWidget(build_browser_card());
  column->addWidget(build_toolbar());
  column->addWidget(build_site_bar());
  column->addWidget(text_label(content, QStringLiteral("账号列表    双击启动 · Ctrl / Shift 可多选"), ui_font(10, true),
                               colors::section_title));
  // Stretch 1 gives the table card all leftover height, while the rows above keep their natural
  // size.
  column->addWidget(build_table_card(), 1);
  outer->addWidget(content, 1);

  // Created only after build_table_card has set tree_, which is dereferenced here. Buttons built
  // earlier look up commands_ only when clicked, so they are fine even though they were connected
  // before it existed.
  commands_ = std::make_unique<AccountCommands>(accounts_, browsers_, ctx_, *tree_, this);
  // Whenever the commands change the browser, the label and toggles are updated through
  // show_browser.
  commands_->on_browser_changed = [this](const std::string& line) { show_browser(line); };
  // Double-click launch and the delete action on the table run the same commands as the toolbar
  // buttons.
  tree_->on_launch = [this] { commands_->launch_selected(); };
  tree_->on_delete = [this] { commands_->delete_selected(); };
}

LauncherView::~LauncherView() = default;

QWidget* LauncherView::build_header() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("header"));
  // A fixed height of 82 keeps the header the same whatever the window size.
  header->setFixedHeight(82);
  // Without this attribute a plain QWidget does not paint a style-sheet background, and the header
  // colour would not show.
  header->setAttribute(Qt::WA_StyledBackground, true);
  header->setStyleSheet(QStringLiteral("QWidget#header { background: %1; }").arg(c(colors::header)));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(22, 0, 22, 0);
  row->setSpacing(12);

  row->addWidget(text_label(header, QStringLiteral("◎"), ui_font(QStringLiteral("Segoe UI"), 28, true), colors::white));
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  auto* first = new QHBoxLayout();
  first->setSpacing(8);
  first->addWidget(text_label(header, QString::fromUtf8(APP_NAME), ui_font(17, true), colors::white));
  first->addWidget(label(
      header, QString::fromUtf8(APP_VERSION), ui_font(9, true),
      QStringLiteral("color: %1; background: %2; padding: 2px 8px;").arg(c(colors::white), c(colors::version_badge))));
  // Starts in the waiting style. Only set_codex_connected changes it, and no code here ever sets
  // it back.
  codex_badge_ = new QPushButton(QStringLiteral("Codex：等待连接"), header);
  codex_badge_->setObjectName(QStringLiteral("codex_badge"));
  codex_badge_->setFont(ui_font(8, true));
  codex_badge_->setCursor(Qt::PointingHandCursor);
  codex_badge_->setFlat(true);
  codex_badge_->setStyleSheet(badge_style(colors::codex_waiting_bg, colors::codex_waiting_fg));
  // Clicking the badge opens the connection help in either state.
  connect(codex_badge_, &QPushButton::clicked, this, [this] { commands_->show_codex_connection_help(); });
  first->addWidget(codex_badge_);
  first->addStretch(1);
  titles->addStretch(1);
  titles->addLayout(first);
  titles->addWidget(text_label(header, QStringLiteral("每个账号独立数据目录 · 自动加载Orlenta · Cookie 完全隔离"),
                               ui_font(9), colors::header_subtitle));
  titles->addStretch(1);
  row->addLayout(titles);
  row->addStretch(1);

  // Read once at build time. An empty value hides the label, so the header shows no contact line
  // at all.
  const std::string qq = browsers_.sites().tech_qq;
  tech_qq_ = text_label(header, QStringLiteral("技术交流 QQ：") + q(qq), ui_font(10, true), colors::codex_waiting_fg);
  tech_qq_->setVisible(!qq.empty());
  row->addWidget(tech_qq_);
  // Each hook may be left empty by the window; a click on a button with no hook does nothing.
  row->addWidget(flat_button(
      header, QStringLiteral("导出诊断包"),
      [this] {
        if (hooks_.export_diagnostics) hooks_.export_diagnostics();
      },
      c(colors::codex_waiting_bg), c(colors::white)));
  row->addWidget(flat_button(
      header, QStringLiteral("▦  任务栏"),
      [this] {
        if (hooks_.open_workbench) hooks_.open_workbench();
      },
      c(colors::taskbar_button), c(colors::white)));
  row->addWidget(flat_button(
      header, QStringLiteral("📁  数据目录"),
      [this] {
        if (hooks_.choose_data_root) hooks_.choose_data_root();
      },
      c(colors::codex_waiting_bg), c(colors::white)));
  return header;
}

QWidget* LauncherView::build_browser_card() {
  QFrame* frame = card(this, "browser_card");
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(6);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addWidget(text_label(frame, QStringLiteral("浏览器"), ui_font(10, true), colors::heading));

  // An exclusive group means checking one toggle unchecks the other.
  auto* group = new QButtonGroup(frame);
  group->setExclusive(true);
  // 12 characters wide plus padding, so both toggles come out the same width whatever their label.
  chrome_ = new FlatButton(QStringLiteral("Chrome"), frame, colors::toggle, colors::button_fg, 12);
  edge_ = new FlatButton(QStringLiteral("Edge"), frame, colors::toggle, colors::button_fg, 12);
  for (FlatButton* toggle : {chrome_, edge_}) {
    toggle->set_toggle_colors(colors::toggle, colors::toggle_selected);
    group->addButton(toggle);
    row->addWidget(toggle);
  }
  // The clicked toggle does not decide the final checked state: select_kind passes the result to
  // show_browser, which checks the toggle matching BrowserLauncher::kind().
  connect(chrome_, &QPushButton::clicked, this, [this] { select_kind("chrome"); });
  connect(edge_, &QPushButton::clicked, this, [this] { select_kind("edge"); });
  row->addStretch(1);
  // Browsing for a browser program goes through commands_; its result reaches the label through
  // on_browser_changed.
  row->addWidget(flat_button(
      frame, QStringLiteral("浏览…"), [this] { commands_->choose_browser(); }, colors::toggle, colors::button_fg, 10));
  column->addLayout(row);

  // Stays empty until show_browser is first called, which MainWindow::build does right after
  // creating the view.
  browser_label_ = text_label(frame, QString(), ui_font(9), colors::browser_line);
  browser_label_->setObjectName(QStringLiteral("browser_label"));
  column->addWidget(browser_label_);
  return frame;
}

QWidget* LauncherView::build_toolbar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(flat_button(
      bar, QStringLiteral("⚡  一键新建并启动"), [this] { commands_->quick_new_and_launch(); },
      c(colors::quick_launch_button), c(colors::white)));
  row->addWidget(flat_button(
      bar, QStringLiteral("🚀  启动选中"), [this] { commands_->launch_selected(); }, c(colors::launch_selected_button),
      c(colors::white)));
  row->addWidget(flat_button(bar, QStringLiteral("＋  新建账号"), [this] { commands_->new_account(); }));
  row->addWidget(flat_button(bar, QStringLiteral("✎  重命名"), [this] { commands_->rename_account(); }));
  row->addWidget(flat_button(bar, QStringLiteral("☑  全选"), [this] { commands_->select_all(); }));
  // The stretch pushes update and bulk delete to the right, away from the account actions.
  row->addStretch(1);
  row->addWidget(flat_button(
      bar, QStringLiteral("↻  检查更新"),
      [this] {
        if (hooks_.check_for_updates) hooks_.check_for_updates();
      },
      c(colors::update_button_bg), c(colors::update_button_fg)));
  row->addWidget(flat_button(
      bar, QStringLiteral("🗑  批量删除"), [this] { commands_->delete_selected(); }, c(colors::delete_button),
      c(colors::white)));
  return bar;
}

QWidget* LauncherView::build_site_bar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(text_label(bar, QStringLiteral("站点快捷启动"), ui_font(10, true), colors::heading));
  row->addWidget(text_label(bar, QStringLiteral("（先选择账号，再打开网站）"), ui_font(9), colors::hint));
  row->addStretch(1);
  // The URL is read from sites() at click time, not at build time, so the current value is always
  // used.
  row->addWidget(flat_button(
      bar, QStringLiteral("🌍  国际豆包"), [this] { commands_->launch_selected(browsers_.sites().international_url); },
      c(colors::international_site_button), c(colors::white)));
  row->addWidget(flat_button(
      bar, QStringLiteral("🌐  国内豆包"), [this] { commands_->launch_selected(browsers_.sites().domestic_url); },
      c(colors::domestic_site_button), c(colors::white)));
  return bar;
}

QWidget* LauncherView::build_table_card() {
  QFrame* frame = card(this, "table_card");
  auto* layout = new QVBoxLayout(frame);
  // One-pixel margins leave the card's border visible around the table.
  layout->setContentsMargins(1, 1, 1, 1);
  tree_ = new AccountTable(frame);
  tree_->setObjectName(QStringLiteral("account_tree"));
  layout->addWidget(tree_);
  return frame;
}

// The value returned by BrowserLauncher::select_kind is the line to display.
void LauncherView::select_kind(const std::string& kind) { show_browser(browsers_.select_kind(kind)); }

void LauncherView::show_browser(const std::string& line) {
  browser_label_->setText(q(line));
  // Only the exact kind "edge" checks edge_; any other kind, an empty one included, checks
  // chrome_.
  const bool edge = browsers_.kind() == "edge";
  edge_->setChecked(edge);
  chrome_->setChecked(!edge);
}

void LauncherView::refresh_accounts() {
  // Rows follow the registry's records under its profiles root; the extension links are passed by
  // pointer to the launcher's own copy.
  tree_->refresh(accounts_.records(), accounts_.profiles_root(), &browsers_.extension_links());
}

void LauncherView::set_codex_connected() {
  codex_badge_->setText(QStringLiteral("Codex：已连接"));
  // The connected state uses white text on its own background.
  codex_badge_->setStyleSheet(badge_style(colors::codex_connected_bg, colors::white));
}

}  // namespace tav::ui
