/*
 * Builds the project center page: a bar with delete, open and create buttons and a name entry,
 * above a six-column read-only table backed by ProjectCenterModel. The model holds the rows that
 * project_center_rows builds from the project store. refresh_project_center asks the model to
 * update in place, and only when the model was reset does it reselect the previously selected
 * project by id. Each command reads the selected row's id through selected_id, calls the project
 * store, logs any exception to the diagnostics and shows it in a dialog. Opening a project, new or
 * existing, goes through the open_detail callback given at construction.
 */
#include "desk/ui/project_center_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "desk/core/user_error.h"
#include "desk/projects/project_store.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/flat_button.h"
#include "desk/ui/qt_text.h"
#include "desk/ui/styles.h"
#include "desk/ui/workbench_view.h"

namespace tav::ui {

namespace {
// One table column: its header text, the pixel width the constructor sets on the view, and whether
// its cells and header are centred.
struct Column {
  const char* heading;
  int width;
  bool centred;
};
// The order here must match the switch in data: index 0 is the name, 1 the path, and so on up to
// 5, the last-modified text. columnCount and the dataChanged range also come from this array's
// size.
constexpr std::array<Column, 6> kColumns{{{"项目名称", 200, false},
                                          {"本地目录", 430, false},
                                          {"分组", 75, true},
                                          {"已提交", 90, true},
                                          {"已识别视频", 100, true},
                                          {"最后修改", 150, true}}};
}  // namespace

// A full reset, so attached views drop their selection and current index; refresh_project_center
// restores the selection afterwards when it can.
void ProjectCenterModel::set_rows(std::vector<ProjectCenterRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// The id comparison picks the path. If both the stored and the new rows hold ids a, b, c in that
// order, the rows are replaced in place and the view keeps its selection. Adding a fourth row, or
// swapping b and c, goes through set_rows and resets the view.
bool ProjectCenterModel::update_rows(std::vector<ProjectCenterRow> rows) {
  const bool same_projects =
      rows.size() == rows_.size() &&
      std::equal(rows.begin(), rows.end(), rows_.begin(),
                 [](const ProjectCenterRow& a, const ProjectCenterRow& b) { return a.id == b.id; });
  if (!same_projects) {
    set_rows(std::move(rows));
    return false;
  }
  // Compares the six texts shown in the columns; the ids already matched above.
  const auto same = [](const ProjectCenterRow& a, const ProjectCenterRow& b) {
    return a.name == b.name && a.path == b.path && a.groups == b.groups && a.progress == b.progress &&
           a.videos == b.videos && a.updated == b.updated;
  };
  // first and last bound the changed rows. If only rows 1 and 4 of six differ, first is 1 and last
  // is 4, and the single dataChanged signal also covers the unchanged rows 2 and 3 between them.
  int first = -1;
  int last = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (same(rows[i], rows_[i])) continue;
    if (first < 0) first = static_cast<int>(i);
    last = static_cast<int>(i);
  }
  // The new rows are stored before the signal, so a view that reads data during dataChanged
  // already sees the new texts. When nothing differed, first stays -1 and no signal is sent.
  rows_ = std::move(rows);
  if (first >= 0) Q_EMIT dataChanged(index(first, 0), index(last, static_cast<int>(kColumns.size()) - 1));
  return true;
}

// A flat table: only the invisible root has children, so any valid parent reports zero rows and
// zero columns.
int ProjectCenterModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int ProjectCenterModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kColumns.size());
}

QVariant ProjectCenterModel::data(const QModelIndex& index, int role) const {
  // Rejects row indices beyond the stored rows, for example an index kept from before a shorter
  // list.
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const ProjectCenterRow& r = rows_[static_cast<std::size_t>(index.row())];
  // Alignment is answered before the display role: centred columns get centre alignment, the
  // others left alignment with vertical centring.
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(kColumns[static_cast<std::size_t>(index.column())].centred
                                   ? Qt::Alignment(Qt::AlignCenter)
                                   : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  // Every other role, such as tooltip, font or colour, returns an empty value so the view uses its
  // defaults.
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case 0:
      return q(r.name);
    case 1:
      return q(r.path);
    case 2:
      return q(r.groups);
    case 3:
      return q(r.progress);
    case 4:
      return q(r.videos);
    case 5:
      return q(r.updated);
    default:
      return {};
  }
}

// Only horizontal headers within the six columns have text. Left-aligned columns return nothing
// for alignment, so their header keeps the default.
QVariant ProjectCenterModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(kColumns.size())) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(kColumns[static_cast<std::size_t>(section)].heading);
  if (role == Qt::TextAlignmentRole && kColumns[static_cast<std::size_t>(section)].centred) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  }
  return {};
}

// services is kept by value. open_detail is called with a project id after a create or an open; if
// it is empty, those commands stop after the store call.
ProjectCenterPage::ProjectCenterPage(WorkbenchServices services, std::function<void(const std::string&)> open_detail,
                                     QWidget* parent)
    : QWidget(parent), services_(services), open_detail_(std::move(open_detail)) {
  setObjectName(QStringLiteral("project_center_page"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(10);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  bar->addWidget(text_label(this, QStringLiteral("项目中心"), ui_font(16, true), colors::workbench_title));
  bar->addWidget(
      text_label(this, QStringLiteral("输入名称后直接在本窗口进入项目详情"), ui_font(9), colors::workbench_hint));
  bar->addStretch(1);
  bar->addWidget(flat_button(
      this, QStringLiteral("删除项目"), [this] { delete_selected_project_gui(); }, c(colors::white),
      c(colors::danger_text)));
  bar->addWidget(flat_button(
      this, QStringLiteral("打开项目"), [this] { open_selected_project_gui(); }, c(colors::pale_blue),
      c(colors::update_button_fg)));
  bar->addWidget(text_label(this, QStringLiteral("项目名称"), ui_font(10), colors::heading));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("project_name_entry"));
  // The width fits twenty '0' characters in the entry's font plus 12 pixels; for a zero 7 pixels
  // wide that is 152 pixels.
  name_->setFixedWidth(QFontMetrics(name_->font()).horizontalAdvance(QLatin1Char('0')) * 20 + 12);
  bar->addWidget(name_);
  bar->addWidget(flat_button(
      this, QStringLiteral("＋ 新建并打开"), [this] { new_project_gui(); }, c(colors::primary_blue), c(colors::white)));
  column->addLayout(bar);

  QFrame* card = blue_card(this, 1, 1);
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(1, 1, 1, 1);
  // The model is parented to the page and the view to the card, so Qt deletes both along with the
  // page.
  model_ = new ProjectCenterModel(this);
  table_ = new QTreeView(card);
  table_->setObjectName(QStringLiteral("project_center_table"));
  table_->setModel(model_);
  table_->setRootIsDecorated(false);
  // Uniform row heights let the view skip measuring each row. With no stretch on the last section,
  // the six widths below (1045 pixels in total) stay fixed even when the card is narrower.
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->header()->setStretchLastSection(false);
  for (std::size_t i = 0; i < kColumns.size(); ++i) table_->setColumnWidth(static_cast<int>(i), kColumns[i].width);
  // A double-click opens the selected row; with row-wise selection, the click has already selected
  // the row under the cursor.
  connect(table_, &QTreeView::doubleClicked, this, [this] { open_selected_project_gui(); });
  inner->addWidget(table_);
  column->addWidget(card, 1);
  // The table is filled from the store at once, so the page never shows empty before the first
  // refresh.
  refresh_project_center();
}

// The selected id is read before the update, because a reset through set_rows drops the selection.
void ProjectCenterPage::refresh_project_center() {
  const std::string keep = selected_id();
  // Most calls only move counts (the detail's 5-second tick): the rows, selection and scroll
  // position stay.
  if (model_->update_rows(project_center_rows(services_.projects))) return;
  // After a reset the row is found by its id, so the selection follows a project that moved to
  // another position. If the project is gone, nothing is selected.
  if (keep.empty()) return;
  const auto& rows = model_->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == keep) select_row(static_cast<int>(i));
  }
}

// Sets both the current index, which keyboard movement and scrolling follow, and the selection,
// which selected_id reads. ClearAndSelect with Rows keeps exactly one whole row selected.
void ProjectCenterPage::select_row(int row) {
  table_->setCurrentIndex(model_->index(row, 0));
  table_->selectionModel()->select(model_->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Returns an empty string when the view has no selection model, nothing is selected, or the
// selected row lies beyond the model's rows; every caller treats empty as no selection.
std::string ProjectCenterPage::selected_id() const {
  const QModelIndexList rows = table_->selectionModel() ? table_->selectionModel()->selectedRows() : QModelIndexList();
  if (rows.isEmpty()) return {};
  const int r = rows.front().row();
  return r < static_cast<int>(model_->rows().size()) ? model_->rows()[static_cast<std::size_t>(r)].id : std::string();
}

// The name entry is used first. Only when it is blank does a dialog ask, and cancelling, or
// entering only spaces, ends without creating anything.
void ProjectCenterPage::new_project_gui() {
  QString name = name_->text().trimmed();
  if (name.isEmpty()) {
    const auto answer = dialogs::ask_text(window(), QStringLiteral("新建项目"), QStringLiteral("请输入项目名称："), {});
    if (!answer) return;
    name = answer->trimmed();
    if (name.isEmpty()) return;
  }
  std::string id;
  try {
    // New projects are always created in manual assignment mode; the id to open is taken from the
    // id member of the returned record.
    const CreatedProject created =
        services_.projects.create(ProjectDraft{.name = s8(name), .assignment_mode = "manual"});
    id = text_or_empty(member(created.record, "id"));
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 新建项目失败", e);
    dialogs::show_error(window(), QStringLiteral("新建项目失败"), q(e.what()));
    return;
  }
  // The entry is cleared only after a successful create, so after a failure the typed name stays
  // for another try.
  name_->clear();
  if (open_detail_) open_detail_(id);
}

void ProjectCenterPage::open_selected_project_gui() {
  const std::string id = selected_id();
  if (id.empty()) {
    dialogs::show_info(window(), QStringLiteral("打开项目"), QStringLiteral("请先选择一个项目"));
    return;
  }
  try {
    // find_project is called only for its exception: a project deleted since the last refresh
    // fails here, and its message is shown as information instead of opening the detail.
    services_.projects.find_project(id);
    if (open_detail_) open_detail_(id);
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 打开项目", e);
    dialogs::show_info(window(), QStringLiteral("打开项目"), q(e.what()));
  }
}

void ProjectCenterPage::delete_selected_project_gui() {
  const std::string id = selected_id();
  if (id.empty()) {
    dialogs::show_info(window(), QStringLiteral("删除项目"), QStringLiteral("请先选择一个项目"));
    return;
  }
  std::string name;
  try {
    // The name is looked up fresh from the store for the confirmation question; if the lookup
    // fails, the command ends before asking.
    name = text_or_empty(member(services_.projects.find_project(id), "name"));
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 删除失败", e);
    dialogs::show_error(window(), QStringLiteral("删除失败"), q(e.what()));
    return;
  }
  // Declining ends without a change. No refresh is called here, so the deleted row stays in the
  // table until refresh_project_center runs.
  if (!dialogs::ask_yes_no(window(), QStringLiteral("删除项目"), q(delete_project_question(name)))) return;
  try {
    services_.projects.remove(id);
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 删除失败", e);
    dialogs::show_error(window(), QStringLiteral("删除失败"), q(e.what()));
  }
}

}  // namespace tav::ui
