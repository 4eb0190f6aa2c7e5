/*
 * Builds the scheduler page: counter cards, concurrency and target settings, a link to the project
 * centre, a task editor, a scrolling grid of per-account quota rows, and a run log. Edits go
 * straight to services_.scheduler, and most of them then call after_edit. Drawing reads one
 * SchedulerPageView and copies it into the widgets under signal blockers or the scheduler's
 * rendering flag, so drawing is not echoed back as edits. redraw rebuilds the row widgets only
 * when the sequence of account ids changes and otherwise updates them in place. Totals are
 * recomputed only while the tab is visible and are deferred to the next show otherwise.
 */
#include "desk/ui/scheduler_tab.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBrowser>
#include <algorithm>

#include "common/paths.h"
#include "desk/automation/site_profile.h"
#include "desk/scheduler/scheduler.h"
#include "desk/ui/diagnostics_commands.h"
#include "desk/ui/flat_button.h"
#include "desk/ui/palette.h"
#include "desk/ui/qt_text.h"
#include "desk/ui/styles.h"
#include "desk/ui/wheel_guard.h"
#include "desk/ui/workbench_view.h"

namespace tav::ui {

namespace {

// The cards' labels: no border or background of their own.
QLabel* label(QWidget* parent, const QString& text, const QFont& font, const char* color = colors::heading) {
  // A transparent, borderless style lets the text sit directly on the card's own background.
  return text_label(parent, text, font, color, "border: none; background: transparent;");
}

// A card with a title at the left and an optional note at the right.
QHBoxLayout* title_bar(QWidget* card, const QString& title, QLabel* right = nullptr) {
  // The stretch pushes the optional note to the right edge, with the title at the left.
  auto* bar = new QHBoxLayout();
  bar->addWidget(label(card, title, ui_font(11, true)));
  bar->addStretch(1);
  if (right) bar->addWidget(right);
  return bar;
}

// The chip's tone picks its background and text colours. The text and style are replaced on every
// call.
void set_chip(QLabel* chip, const SchedulerChip& value) {
  const ChipColors colors = chip_colors(value.tone);
  chip->setText(q(value.text));
  chip->setStyleSheet(QStringLiteral("background: %1; color: %2; border: none; padding: 2px 8px;")
                          .arg(c(colors.background), c(colors.foreground)));
}

constexpr int kRowColumns[] = {3, 1, 1, 1, 1, 1};  // 账号 weighs three of the six columns
// No cell asks for more than these, so the heading grid and every row grid divide the same
// width alike.
constexpr int kColumnMinimum[] = {120, 72, 104, 76, 76, 40};
constexpr int kQuotaRowHeight = 30;
constexpr int kQuotaRowSpacing = 4;
constexpr int kQuotaRowsShown = 6;

// Applied to the heading grid and to every row grid alike. Identical stretches and minimums give
// each grid the same column boundaries for the same width.
void set_columns(QGridLayout* grid) {
  grid->setHorizontalSpacing(8);
  for (int i = 0; i < 6; ++i) {
    grid->setColumnStretch(i, kRowColumns[i]);
    grid->setColumnMinimumWidth(i, kColumnMinimum[i]);
  }
}

// A label whose text never widens its column (long names are cut).
QLabel* cell(QLabel* l) {
  // With the Ignored horizontal policy the label's text length has no effect on its column width,
  // so a long name is cut instead of pushing the other columns.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

}  // namespace

// The widgets are built before build_page and page_view, so the view's texts have somewhere to go.
// The task text is set under a blocker so that textChanged does not send the text just read
// straight back through edit_tasks. refresh_accounts then fills the rows and counters.
SchedulerTab::SchedulerTab(WorkbenchServices services, std::function<void()> show_center, QWidget* parent)
    : QWidget(parent), services_(services), show_center_(std::move(show_center)) {
  setObjectName(QStringLiteral("scheduler_page"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  column->addWidget(build_counters());
  column->addWidget(build_settings());
  column->addWidget(build_project_card());
  column->addWidget(build_tasks());
  column->addWidget(build_accounts(), 1);
  column->addWidget(build_log());
  services_.scheduler.build_page();
  const SchedulerPageView view = services_.scheduler.page_view();
  {
    const QSignalBlocker block(tasks_);
    tasks_->setPlainText(q(view.tasks_text));
  }
  {
    const QSignalBlocker block(target_);
    target_->setText(q(view.target_text));
  }
  refresh_accounts();
}

QWidget* SchedulerTab::build_counters() {
  auto* holder = new QWidget(this);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // The four cards are pushed in this order, and redraw addresses counters_[0] to [3] by that same
  // order.
  for (const char* caption : {"当前任务", "可调度账号", "今日成功", "执行中任务"}) {
    QFrame* card = blue_card(holder, 14, 6);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(label(card, c(caption), ui_font(9), colors::workbench_hint));
    QLabel* value = label(card, QStringLiteral("0"), ui_font(18, true), colors::workbench_title);
    column->addWidget(value);
    counters_.push_back(value);
    row->addWidget(card, 1);
  }
  return holder;
}

QWidget* SchedulerTab::build_settings() {
  auto* holder = new QWidget(this);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);

  QFrame* concurrency = blue_card(holder);
  auto* left = new QVBoxLayout(concurrency);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(4);
  left->addWidget(label(concurrency, QStringLiteral("CONCURRENCY"), ui_font(8, true), colors::workbench_hint));
  left->addWidget(label(concurrency, QStringLiteral("并发控制"), ui_font(11, true)));
  slider_ = new QSlider(Qt::Horizontal, concurrency);
  guard_wheel(slider_);
  // Every value change, including each step of a drag, is sent to the scheduler. redraw blocks
  // these signals while it sets the range and value.
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    services_.scheduler.edit_concurrency(value);
    slider_value_->setText(QString::number(value));
  });
  left->addWidget(slider_);
  auto* scale = new QHBoxLayout();
  scale->addWidget(label(concurrency, QStringLiteral("0"), ui_font(9), colors::workbench_hint));
  scale->addStretch(1);
  slider_value_ = label(concurrency, QStringLiteral("0"), ui_font(10, true));
  scale->addWidget(slider_value_);
  scale->addStretch(1);
  slider_max_ = label(concurrency, QStringLiteral("最高 0"), ui_font(9), colors::workbench_hint);
  scale->addWidget(slider_max_);
  left->addLayout(scale);
  auto_assign_ = new QCheckBox(QStringLiteral("开启自动分配"), concurrency);
  // clicked fires only on user clicks, not on setChecked, so redraw cannot trigger it.
  connect(auto_assign_, &QCheckBox::clicked, this, [this](bool on) {
    services_.scheduler.edit_auto_assign(on);
    after_edit();
  });
  left->addWidget(auto_assign_);
  row->addWidget(concurrency, 2);

  QFrame* target = blue_card(holder);
  auto* right = new QVBoxLayout(target);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(4);
  right->addWidget(label(target, QStringLiteral("TARGET PAGE"), ui_font(8, true), colors::workbench_hint));
  right->addWidget(label(target, QStringLiteral("目标页面"), ui_font(11, true)));
  target_ = new QLineEdit(target);
  target_->setObjectName(QStringLiteral("scheduler_target"));
  // textEdited fires only for user typing, and editingFinished fires on Enter or when focus
  // leaves. The scheduler therefore sees every keystroke and the end of the edit separately.
  connect(target_, &QLineEdit::textEdited, this,
          [this](const QString& text) { services_.scheduler.edit_target(s8(text)); });
  connect(target_, &QLineEdit::editingFinished, this, [this] { services_.scheduler.leave_target(); });
  right->addWidget(target_);
  right->addWidget(label(target, QStringLiteral("可留空：在国内豆包首页执行"), ui_font(9), colors::workbench_hint));
  right->addStretch(1);
  row->addWidget(target, 3);
  return holder;
}

QWidget* SchedulerTab::build_project_card() {
  QFrame* card = blue_card(this);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout();
  texts->addWidget(label(card, QStringLiteral("项目投喂已统一放到“项目中心”"), ui_font(10, true)));
  texts->addWidget(label(card, QStringLiteral("新建项目 → 自定义名称 → 导入任意目录 → 手动选择账号"), ui_font(9),
                         colors::workbench_hint));
  row->addLayout(texts, 1);
  row->addWidget(flat_button(
      card, QStringLiteral("打开项目中心"),
      [this] {
        if (show_center_) show_center_();
      },
      c(colors::primary_blue), c(colors::white)));
  return card;
}

void SchedulerTab::add_site_profile_state(QWidget* card, QHBoxLayout* bar) {
  site_profile_ = label(card, QString(), ui_font(9, true));
  site_profile_->setObjectName(QStringLiteral("site_profile_state"));
  site_profile_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long problem never widens the page
  bar->addWidget(site_profile_, 1);
  bar->addWidget(flat_button(card, QStringLiteral("页面改版怎么办"), [this] { show_site_instructions(); }));
}

void SchedulerTab::show_site_instructions() {
  // The instructions file is passed through site_fix_instructions and shown as Markdown. If the
  // file cannot be opened, a message naming its path is shown instead.
  QFile file(q(path_text(services_.site_profile.instructions_file())));
  QString text;
  if (file.open(QIODevice::ReadOnly)) {
    text = q(site_fix_instructions(file.readAll().toStdString()));
  } else {
    text = QStringLiteral("找不到说明文件：%1").arg(file.fileName());
  }
  // The dialog is modal and lives on the stack, and its child widgets are deleted with it when
  // exec returns.
  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("豆包页面改版时：指认元素或编写站点配置"));
  auto* column = new QVBoxLayout(&dialog);
  auto* browser = new QTextBrowser(&dialog);
  browser->setObjectName(QStringLiteral("site_instructions"));
  browser->setMarkdown(text);
  column->addWidget(browser);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(buttons);
  dialog.resize(760, 560);
  dialog.exec();
}

QWidget* SchedulerTab::build_tasks() {
  QFrame* card = blue_card(this);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addLayout(title_bar(card, QStringLiteral("手动输入任务"),
                              label(card, QStringLiteral("每行 1 个任务"), ui_font(9), colors::workbench_hint)));
  tasks_ = new QPlainTextEdit(card);
  tasks_->setObjectName(QStringLiteral("scheduler_tasks"));
  tasks_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The height holds three lines of text plus 14 pixels.
  tasks_->setFixedHeight(QFontMetrics(tasks_->font()).lineSpacing() * 3 + 14);
  // Every change, even a single keystroke, sends the whole text to the scheduler.
  connect(tasks_, &QPlainTextEdit::textChanged, this, [this] {
    services_.scheduler.edit_tasks(s8(tasks_->toPlainText()));
    after_edit();
  });
  column->addWidget(tasks_);
  return card;
}

QWidget* SchedulerTab::build_accounts() {
  QFrame* card = blue_card(this);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  selected_ = label(card, QStringLiteral("已选择 0 个"), ui_font(9), colors::workbench_hint);
  column->addLayout(title_bar(card, QStringLiteral("账号配额与状态"), selected_));
  QScrollArea* area = page_scroll_area(card);
  // Keeping the scroll bar always on keeps the row width constant, whether or not the rows
  // overflow, so the heading margin below stays right.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The headings stand over the rows: same columns, and room for the rows' scroll bar.
  auto* header = new QGridLayout();
  header->setContentsMargins(0, 0, area->verticalScrollBar()->sizeHint().width(), 0);
  set_columns(header);
  int col = 0;
  for (const char* heading : {"账号", "类型", "每日上限", "今日成功", "状态", "启用"}) {
    header->addWidget(cell(label(card, c(heading), ui_font(9, true), colors::workbench_hint)), 0, col++);
  }
  column->addLayout(header);
  // Six rows show at once; more scroll inside the list.
  area->setMinimumHeight(kQuotaRowHeight * kQuotaRowsShown + kQuotaRowSpacing * (kQuotaRowsShown - 1));
  rows_holder_ = new QWidget(area);
  rows_layout_ = new QVBoxLayout(rows_holder_);
  rows_layout_->setContentsMargins(0, 0, 0, 0);
  rows_layout_->setSpacing(kQuotaRowSpacing);
  // The placeholder and the trailing stretch come first. Account rows are later inserted ahead of
  // both.
  placeholder_ = label(rows_holder_, c(SCHEDULER_NO_ACCOUNTS), ui_font(9), colors::workbench_hint);
  rows_layout_->addWidget(placeholder_);
  rows_layout_->addStretch(1);
  set_page(area, rows_holder_);
  column->addWidget(area, 1);
  return card;
}

QWidget* SchedulerTab::build_log() {
  QFrame* card = blue_card(this);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* bar = new QHBoxLayout();
  bar->addWidget(label(card, QStringLiteral("运行记录"), ui_font(11, true)));
  bar->addSpacing(16);
  add_site_profile_state(card, bar);
  bar->addWidget(flat_button(card, QStringLiteral("导出诊断包"),
                             [this] { export_diagnostics(this, services_.diagnostics_export); }));
  bar->addWidget(flat_button(card, QStringLiteral("清空"), [this] { services_.scheduler.clear_log(); }));
  column->addLayout(bar);
  log_ = new QTextEdit(card);
  log_->setObjectName(QStringLiteral("scheduler_log"));
  log_->setReadOnly(true);
  log_->setFixedHeight(QFontMetrics(log_->font()).lineSpacing() * 4 + 14);
  column->addWidget(log_);
  history_ = new ActivityList(services_.ctx.activity, card);
  column->addWidget(history_);
  return card;
}

// Asks the scheduler to reload its accounts, then draws whatever changed.
void SchedulerTab::refresh_accounts() {
  services_.scheduler.refresh_scheduler_accounts();
  redraw();
}

// When hidden, the tab only marks the totals stale, and showEvent performs the deferred refresh.
void SchedulerTab::refresh_totals() {
  // Counting today's videos walks every record once per account: not for a tab nobody sees.
  if (!isVisible()) {
    totals_stale_ = true;
    return;
  }
  totals_stale_ = false;
  services_.scheduler.update_scheduler_totals();
  redraw();
}

// The base handler runs first, then any deferred totals refresh while the tab is now visible.
void SchedulerTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (totals_stale_) refresh_totals();
}

// Each row's widgets are children of one line widget. Deleting the name's parent therefore removes
// the whole row, and rows_ is cleared because its pointers would dangle. The scheduler's rendering
// flag is held while the new rows are built.
void SchedulerTab::rebuild_rows() {
  const SchedulerPageView view = services_.scheduler.page_view();
  for (Row& row : rows_) {
    delete row.name->parentWidget();
  }
  rows_.clear();
  services_.scheduler.set_rendering(true);
  for (const SchedulerRowView& rv : view.rows) {
    auto* line = new QWidget(rows_holder_);
    line->setFixedHeight(kQuotaRowHeight);
    auto* grid = new QGridLayout(line);
    grid->setContentsMargins(0, 0, 0, 0);
    set_columns(grid);
    Row row;
    row.account_id = rv.account_id;
    row.name = cell(label(line, q(rv.name), ui_font(10, true)));
    row.name->setToolTip(q(rv.name));
    grid->addWidget(row.name, 0, 0);
    grid->addWidget(cell(label(line, q(rv.type), ui_font(9), colors::workbench_hint)), 0, 1);
    row.limit = new QSpinBox(line);
    // Limits range from 0 to SCHEDULER_LIMIT_MAX. The width is seven digits plus 28 pixels, capped
    // at the column's 104-pixel minimum.
    row.limit->setRange(0, static_cast<int>(SCHEDULER_LIMIT_MAX));
    row.limit->setValue(static_cast<int>(rv.limit));
    row.limit->setFixedWidth(
        std::min(kColumnMinimum[2], QFontMetrics(row.limit->font()).horizontalAdvance(QLatin1Char('0')) * 7 + 28));
    guard_wheel(row.limit);  // scrolling the list must never change a limit
    grid->addWidget(row.limit, 0, 2, Qt::AlignLeft);
    row.today = cell(label(line, q(rv.today_label), ui_font(9)));
    grid->addWidget(row.today, 0, 3);
    row.chip = new QLabel(line);
    row.chip->setFont(ui_font(9, true));
    set_chip(row.chip, rv.chip);
    grid->addWidget(row.chip, 0, 4, Qt::AlignLeft);
    row.enabled = new QCheckBox(line);
    row.enabled->setChecked(rv.enabled);
    grid->addWidget(row.enabled, 0, 5);
    // The id is copied so the handlers do not refer to the view, which goes away when this method
    // returns.
    const std::string id = rv.account_id;
    // Connected after setValue, so filling in the initial limit is not reported as an edit.
    connect(row.limit, &QSpinBox::valueChanged, this, [this, id](int value) {
      services_.scheduler.edit_row_limit(id, std::to_string(value));
      after_edit();
    });
    connect(row.enabled, &QCheckBox::clicked, this, [this, id](bool on) {
      services_.scheduler.edit_row_enabled(id, on);
      after_edit();
    });
    // Inserting at index rows_.size() puts each new line after the previous rows but before the
    // placeholder and the stretch. For example, the first row goes in at 0 and the second at 1.
    rows_layout_->insertWidget(static_cast<int>(rows_.size()), line);
    rows_.push_back(row);
  }
  services_.scheduler.set_rendering(false);
}

// A rebuild happens only if the count or any id at the same position differs. The same accounts in
// a new order also rebuild, while equal sequences are updated in place.
void SchedulerTab::redraw() {
  const SchedulerPageView view = services_.scheduler.page_view();
  bool same = view.rows.size() == rows_.size();
  for (std::size_t i = 0; same && i < rows_.size(); ++i) same = rows_[i].account_id == view.rows[i].account_id;
  if (!same) rebuild_rows();

  counters_[0]->setText(q(view.current_tasks));
  counters_[1]->setText(q(view.schedulable_accounts));
  counters_[2]->setText(q(view.today_success));
  counters_[3]->setText(q(view.running_tasks));
  {
    const QSignalBlocker block(slider_);
    slider_->setRange(static_cast<int>(view.slider_min), static_cast<int>(view.slider_max));
    slider_->setValue(static_cast<int>(view.slider_value));
    slider_->setEnabled(view.slider_enabled);
  }
  slider_value_->setText(q(view.slider_value_text));
  slider_max_->setText(q(view.slider_max_text));
  {
    const QSignalBlocker block(auto_assign_);
    auto_assign_->setChecked(view.auto_assign);
  }
  selected_->setText(q(view.selected_text));
  placeholder_->setVisible(!view.placeholder.empty());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const SchedulerRowView& rv = view.rows[i];
    Row& row = rows_[i];
    row.name->setText(q(rv.name));
    // A limit the user is editing is left alone. Other limits are set under a blocker and only
    // when they differ.
    if (!row.limit->hasFocus() && row.limit->value() != rv.limit) {
      const QSignalBlocker block(row.limit);
      row.limit->setValue(static_cast<int>(rv.limit));
    }
    row.today->setText(q(rv.today_label));
    set_chip(row.chip, rv.chip);
    const QSignalBlocker block(row.enabled);
    row.enabled->setChecked(rv.enabled);
  }
  const SiteProfileSummary site = site_profile_summary(services_.site_profile.view());
  site_profile_->setText(q(site.text));
  site_profile_->setToolTip(q(site.text));
  // The site text is coloured by its state: refused uses the danger colour, in force uses the
  // title colour, and anything else uses the heading colour.
  site_profile_->setStyleSheet(
      QStringLiteral("border: none; background: transparent; color: %1;")
          .arg(c(site.refused ? colors::danger_text : (site.in_force ? colors::workbench_title : colors::heading))));
  log_->setPlainText(q(view.log_text));
  // The log colour follows the view's error flag.
  log_->setStyleSheet(QStringLiteral("color: %1;").arg(c(log_color(view.log_error))));
  history_->refresh();
}

// Redraws only the activity history, without asking the scheduler for a new view.
void SchedulerTab::refresh_activity() { history_->refresh(); }

}  // namespace tav::ui
