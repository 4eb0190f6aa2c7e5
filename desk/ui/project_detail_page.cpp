// Layout of the project detail page and the drawing of the working copy.
#include "desk/ui/project_detail_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "desk/accounts/account_registry.h"
#include "desk/automation/job_queue.h"
#include "desk/projects/project_store.h"
#include "desk/ui/flat_button.h"
#include "desk/ui/qt_text.h"
#include "desk/ui/styles.h"
#include "desk/ui/tone_delegate.h"
#include "desk/ui/wheel_guard.h"
#include "desk/ui/workbench_view.h"
#include "desk/videos/video_library.h"

namespace tav::ui {

namespace {
// Labels on the cards draw no border of their own.
constexpr const char* kOnCard = "border: none;";

// Each option becomes one item whose text is the label and whose item data is the value.
// show_choice selects by value, and take_entries maps the shown label back to a value.
void fill_choice(QComboBox* box, const std::vector<ChoiceOption>& options) {
  for (const auto& o : options) box->addItem(QString::fromUtf8(o.label), QString::fromUtf8(o.value));
}

// Selects the item whose data equals value. When no option carries that value, for example an
// empty or unknown preference, the box keeps the item it already shows.
void show_choice(QComboBox* box, const std::string& value) {
  const int at = box->findData(q(value));
  if (at >= 0) box->setCurrentIndex(at);
}

// The status column is wider than 115 so "等待生成 0/4 · 187秒" is not cut.
constexpr int kGroupWidths[] = {140, 220, 60, 60, 75, 105, 150, 72};
}  // namespace

// Builds the whole page once: the header, then the settings card, then the account card and the
// group table side by side. detail_ exists before any widget is built. Its download progress and
// continuation queries are answered by the video library for the given job.
ProjectDetailPage::ProjectDetailPage(WorkbenchServices services, std::function<void()> show_center, QWidget* parent)
    : QWidget(parent),
      services_(services),
      show_center_(std::move(show_center)),
      detail_(std::make_unique<ProjectDetail>(services.ctx, services.accounts, services.projects, services.jobs,
                                              services.queue, services.scheduler)) {
  setObjectName(QStringLiteral("project_detail_page"));
  detail_->set_download_progress(
      [&library = services.videos](const std::string& job) { return library.job_download_progress(job); });
  detail_->set_download_continuation(
      [&library = services.videos](const std::string& job) { library.continue_job_download(job); });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(10);
  column->addWidget(build_header());
  column->addWidget(build_settings());
  auto* lower = new QHBoxLayout();
  lower->setSpacing(10);
  lower->addWidget(build_accounts());
  // Stretch factor 1 gives the group table all spare width, since the account list has a fixed
  // width.
  lower->addWidget(build_groups(), 1);
  column->addLayout(lower, 1);
}

// Callbacks that captured alive_ test it before touching the page. An answer that arrives after
// destruction is therefore dropped instead of reaching deleted widgets.
ProjectDetailPage::~ProjectDetailPage() { *alive_ = false; }

QWidget* ProjectDetailPage::build_header() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(flat_button(
      bar, QStringLiteral("← 返回项目中心"),
      [this] {
        if (show_center_) show_center_();
      },
      c(colors::pale_blue), c(colors::update_button_fg)));
  name_ = new QLineEdit(bar);
  name_->setObjectName(QStringLiteral("detail_name"));
  name_->setFont(ui_font(17, true));
  // A thin edge that turns blue on hover and focus: the name is plainly editable.
  name_->setStyleSheet(QStringLiteral("QLineEdit#detail_name { color: %1; background: %2; border: 1px solid %3;"
                                      " border-radius: 3px; padding: 1px 6px; }"
                                      "QLineEdit#detail_name:hover, QLineEdit#detail_name:focus { border-color: %4; }")
                           .arg(c(colors::workbench_title), c(colors::white), c(colors::blue_card_border),
                                c(colors::primary_blue)));
  name_->setPlaceholderText(QStringLiteral("项目名称"));
  // The width is 24 digit advances in the 17-point bold font, so it does not depend on how long
  // the current name is.
  name_->setFixedWidth(QFontMetrics(name_->font()).horizontalAdvance(QLatin1Char('0')) * 24);
  row->addWidget(name_);
  status_ = text_label(bar, QString::fromUtf8(DETAIL_FIRST_STATUS), ui_font(9), colors::detail_status, kOnCard);
  status_->setObjectName(QStringLiteral("detail_status"));
  // A long reason must not widen the page: it is cut here and whole in the tooltip.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Even with the Ignored policy, at least 120 pixels stay reserved for the status text.
  status_->setMinimumWidth(120);
  // Stretch 1 lets the status take whatever the buttons leave over in the row.
  row->addWidget(status_, 1);
  busy_ = new QProgressBar(bar);
  busy_->setRange(0, 0);  // busy: no known end
  busy_->setFixedWidth(90);
  busy_->setTextVisible(false);
  busy_->hide();
  row->addWidget(busy_);
  row->addWidget(flat_button(
      bar, QStringLiteral("停止"), [this] { stop_project_gui(); }, c(colors::white), c(colors::danger_text)));
  row->addWidget(flat_button(bar, QStringLiteral("保存项目"), [this] { save_project_detail(); }));
  row->addWidget(flat_button(bar, QStringLiteral("仅预览"), [this] { preview_detail_project(); }));
  row->addWidget(flat_button(
      bar, QStringLiteral("开始自动投喂"), [this] { start_detail_project(); }, c(colors::primary_blue),
      c(colors::white)));
  return bar;
}

QWidget* ProjectDetailPage::build_settings() {
  QFrame* card = blue_card(this);
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(14, 10, 14, 10);
  grid->setHorizontalSpacing(8);
  grid->addWidget(text_label(card, QStringLiteral("项目目录"), ui_font(10, true), colors::heading, kOnCard), 0, 0);
  folder_ = new QLineEdit(card);
  folder_->setObjectName(QStringLiteral("detail_folder"));
  grid->addWidget(folder_, 0, 1, 1, 4);
  grid->addWidget(flat_button(
                      card, QStringLiteral("导入所选目录"), [this] { choose_project_source_dir(); },
                      c(colors::primary_blue), c(colors::white)),
                  0, 5);
  grid->addWidget(flat_button(card, QStringLiteral("重新扫描"), [this] { refresh_project_detail(); }), 0, 6);

  grid->addWidget(text_label(card, QStringLiteral("提示词"), ui_font(10, true), colors::heading, kOnCard), 1, 0);
  preference_ = new QComboBox(card);
  fill_choice(preference_, prompt_preference_options());
  grid->addWidget(preference_, 1, 1);
  grid->addWidget(text_label(card, QStringLiteral("分配模式"), ui_font(10, true), colors::heading, kOnCard), 1, 2);
  mode_ = new QComboBox(card);
  fill_choice(mode_, assignment_mode_options());
  grid->addWidget(mode_, 1, 3);
  guard_wheel(preference_);
  guard_wheel(mode_);
  auto* boxes = new QHBoxLayout();
  auto_submit_ = new QCheckBox(QStringLiteral("上传后自动点击生成"), card);
  auto_download_ = new QCheckBox(QStringLiteral("视频到齐后无水印顺序下载"), card);
  boxes->addWidget(auto_submit_);
  boxes->addWidget(auto_download_);
  boxes->addStretch(1);
  // Both check boxes share row 1, spanning columns 4 to 6 to the right of the mode box.
  grid->addLayout(boxes, 1, 4, 1, 3);

  grid->addWidget(text_label(card, QStringLiteral("保存目录"), ui_font(10, true), colors::heading, kOnCard), 2, 0);
  output_ = new QLineEdit(card);
  output_->setObjectName(QStringLiteral("detail_output"));
  grid->addWidget(output_, 2, 1, 1, 4);
  grid->addWidget(flat_button(card, QStringLiteral("浏览…"), [this] { choose_project_output_dir(); }), 2, 5);
  // Only column 4 grows, so the folder and output entries (columns 1 to 4) widen with the window
  // while the buttons keep their size.
  grid->setColumnStretch(4, 1);
  return card;
}

QWidget* ProjectDetailPage::build_accounts() {
  QFrame* card = blue_card(this);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 10, 14, 10);
  column->addWidget(
      text_label(card, QStringLiteral("本项目可用账号（可多选）"), ui_font(10, true), colors::heading, kOnCard));
  accounts_ = new QListWidget(card);
  accounts_->setObjectName(QStringLiteral("detail_accounts"));
  // MultiSelection lets a plain click toggle each account without holding a modifier key.
  accounts_->setSelectionMode(QAbstractItemView::MultiSelection);
  // The list is 24 digit widths plus 24 pixels wide and about ten text lines plus 8 pixels high.
  accounts_->setFixedWidth(QFontMetrics(accounts_->font()).horizontalAdvance(QLatin1Char('0')) * 24 + 24);
  accounts_->setMinimumHeight(QFontMetrics(accounts_->font()).height() * 10 + 8);
  connect(accounts_, &QListWidget::itemSelectionChanged, this, [this] {
    if (rendering_) return;  // selections made by the program do not map anything
    // Ids are collected in list order from the UserRole data of every selected item.
    std::vector<std::string> ids;
    for (int i = 0; i < accounts_->count(); ++i) {
      if (accounts_->item(i)->isSelected()) ids.push_back(s8(accounts_->item(i)->data(Qt::UserRole).toString()));
    }
    // The core may answer later through this callback. alive_ is captured by value so the check
    // still works after the page is gone. An empty status means there is nothing to redraw or
    // report.
    detail_->user_selected_accounts(std::move(ids), [this, alive = alive_](const std::string& status) {
      if (!*alive || status.empty()) return;
      redraw_table();
      set_status(status);
    });
  });
  column->addWidget(accounts_, 1);
  auto* pair = new QHBoxLayout();
  pair->addWidget(flat_button(card, QStringLiteral("全选"), [this] { select_all_accounts(true); }));
  pair->addWidget(flat_button(card, QStringLiteral("清空"), [this] { select_all_accounts(false); }));
  column->addLayout(pair);
  column->addWidget(flat_button(
      card, QStringLiteral("重新按当前选择分配"), [this] { auto_fill_project_mappings(); }, c(colors::primary_blue),
      c(colors::white)));
  return card;
}

QWidget* ProjectDetailPage::build_groups() {
  QFrame* card = blue_card(this);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 10, 14, 10);
  auto* bar = new QHBoxLayout();
  bar->addWidget(text_label(card, QStringLiteral("分组与账号分配预览"), ui_font(10, true), colors::heading, kOnCard));
  bar->addStretch(1);
  bar->addWidget(flat_button(
      card, QStringLiteral("↻ 刷新状态"), [this] { refresh_all_detail_statuses(); }, c(colors::primary_blue),
      c(colors::white)));
  bar->addWidget(flat_button(card, QStringLiteral("下移"), [this] { move_project_group_gui(+1); }));
  bar->addWidget(flat_button(card, QStringLiteral("上移"), [this] { move_project_group_gui(-1); }));
  bar->addWidget(flat_button(card, QStringLiteral("删除分组"), [this] { remove_project_group_gui(); }));
  bar->addWidget(flat_button(card, QStringLiteral("添加分组"), [this] { add_project_group_gui(); }));
  column->addLayout(bar);

  model_ = new DetailGroupModel(this);
  // The names are rebuilt from the registry on every call, so the account editor offers the
  // current names in registry order.
  model_->account_names = [this] {
    QStringList names;
    for (const Json& a : services_.accounts.records()) names.append(q(text_or_empty(member(a, "name"))));
    return names;
  };
  model_->on_account_chosen = [this](int row, const QString& name) {
    // After the editor has closed: the commit may rebuild the row under it.
    QMetaObject::invokeMethod(
        this, [this, row, name] { commit_row_account(row, name); }, Qt::QueuedConnection);
  };
  table_ = new QTreeView(card);
  table_->setObjectName(QStringLiteral("detail_groups"));
  table_->setModel(model_);
  // The column delegate set next takes precedence over this one, but only for the account column.
  table_->setItemDelegate(new ToneDelegate(table_));
  table_->setItemDelegateForColumn(kAccountColumn, new AccountCellDelegate(table_));
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // With no edit triggers, a double click stays free to open the group's browser instead of
  // starting an editor.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->header()->setStretchLastSection(false);
  // Applies all eight widths from kGroupWidths. The loop bound must match that table's size.
  for (int i = 0; i < 8; ++i) table_->setColumnWidth(i, kGroupWidths[i]);
  // The group and prompt columns give way so status and action stay visible at the minimum
  // window size.
  table_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  // The stretched group and prompt columns can shrink down to 48 pixels each.
  table_->header()->setMinimumSectionSize(48);
  // The minimum height is 8 × 34 + 30 = 302 pixels.
  table_->setMinimumHeight(8 * 34 + 30);
  connect(table_, &QTreeView::clicked, this, [this](const QModelIndex& index) { on_table_click(index); });
  // Selecting a failed group says why it failed.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    // Rejects an invalid index, or one at or past the model's row count, before rows() is indexed.
    if (!current.isValid() || current.row() >= static_cast<int>(model_->rows().size())) return;
    const DetailGroupRow& row = model_->rows()[static_cast<std::size_t>(current.row())];
    // Only a non-empty failure text replaces the status, so selecting a healthy group leaves the
    // current message in place.
    const std::string text = group_failure_text(row.name, row.runtime);
    if (!text.empty()) set_status(text);
  });
  connect(table_, &QTreeView::doubleClicked, this,
          [this](const QModelIndex& index) { open_detail_group_browser(index.row()); });
  column->addWidget(table_, 1);
  column->addWidget(text_label(
      card, QStringLiteral("提示：点击“对应账号”单元格可直接下拉选择；双击任意分组可打开对应账号的豆包生成页面。"),
      ui_font(9), colors::workbench_hint, kOnCard));
  return card;
}

// Copies the working copy into the widgets while rendering_ is held. fill_account_list then
// rebuilds the account list and its selection under its own guard.
void ProjectDetailPage::show_copy() {
  const DetailCopy& copy = detail_->copy();
  rendering_ = true;
  name_->setText(q(copy.name));
  folder_->setText(q(copy.project_dir));
  output_->setText(q(copy.output_dir));
  show_choice(preference_, copy.prompt_preference);
  show_choice(mode_, copy.assignment_mode);
  auto_submit_->setChecked(copy.auto_submit);
  auto_download_->setChecked(copy.auto_download);
  rendering_ = false;
  fill_account_list();
}

// Rebuilds the list from the registry, each item showing the account name and keeping its id in
// UserRole. Clearing and refilling changes the selection, and rendering_ keeps those changes from
// being sent to the core as user choices.
void ProjectDetailPage::fill_account_list() {
  rendering_ = true;
  accounts_->clear();
  for (const Json& a : services_.accounts.records()) {
    auto* item = new QListWidgetItem(q(text_or_empty(member(a, "name"))), accounts_);
    item->setData(Qt::UserRole, q(text_or_empty(member(a, "id"))));
  }
  rendering_ = false;
  // Called after rendering_ is lowered, because show_selection raises and lowers the flag itself.
  show_selection();
}

// Asks the core for one account cell per table row, index for index, and hands the whole column to
// the model in one call.
void ProjectDetailPage::redraw_account_cells() {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < model_->rows().size(); ++i) cells.push_back(detail_->account_cell(i));
  model_->set_account_cells(cells);
}

// Does nothing until a project is opened. The core is updated first so that the list and the cells
// below read the changed accounts.
void ProjectDetailPage::accounts_changed() {
  if (!detail_->opened()) return;
  detail_->accounts_changed();
  fill_account_list();
  redraw_account_cells();
}

// Selects each list item whose id appears in the copy's selected_accounts. Selected ids with no
// matching item are simply not shown. The search is linear for each item.
void ProjectDetailPage::show_selection() {
  const auto& selected = detail_->copy().selected_accounts;
  rendering_ = true;
  for (int i = 0; i < accounts_->count(); ++i) {
    const std::string id = s8(accounts_->item(i)->data(Qt::UserRole).toString());
    accounts_->item(i)->setSelected(std::find(selected.begin(), selected.end(), id) != selected.end());
  }
  rendering_ = false;
}

// Works in the opposite direction to show_copy, reading every widget into the working copy.
// Directory texts are trimmed but the name is kept as typed. The combo boxes are read by their
// shown label and mapped back to a value, with "txt" and "sequential" passed as the fallbacks.
void ProjectDetailPage::take_entries() {
  DetailCopy& copy = detail_->copy();
  copy.name = s8(name_->text());
  copy.project_dir = s8(folder_->text().trimmed());
  copy.output_dir = s8(output_->text().trimmed());
  copy.prompt_preference = choice_value(prompt_preference_options(), s8(preference_->currentText()), "txt");
  copy.assignment_mode = choice_value(assignment_mode_options(), s8(mode_->currentText()), "sequential");
  copy.auto_submit = auto_submit_->isChecked();
  copy.auto_download = auto_download_->isChecked();
}

// Replaces every row of the model with the core's current rows.
void ProjectDetailPage::redraw_table() { model_->set_rows(detail_->rows()); }

void ProjectDetailPage::render_runtime() {
  // There is nothing to draw until a project is open and its copy has an inspection. Only the
  // runtime column changes, and a non-empty notice also becomes the status.
  if (!detail_->opened() || !detail_->copy().inspection) return;
  const ProjectDetail::RuntimeUpdate update = detail_->runtime_update();
  model_->set_runtimes(update.runtimes);
  if (!update.notice.empty()) set_status(update.notice);
}

// Text and tooltip are set together, so a status cut short by the label's Ignored width can still
// be read whole on hover.
void ProjectDetailPage::set_status(const std::string& text) {
  status_->setText(q(text));
  status_->setToolTip(q(text));
}

// Returns -1 when nothing is selected. Single selection means there is at most one selected row.
int ProjectDetailPage::selected_row() const {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

}  // namespace tav::ui
