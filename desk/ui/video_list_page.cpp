/*
 * Shows the video records as a two-level tree: group rows, each with its video rows. The model
 * holds a view built from the records and accounts. The page keeps selection, expansion and scroll
 * position across each rebuild, and turns a selection into record positions for saving, opening
 * and deleting.
 */
#include "desk/ui/video_list_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QVBoxLayout>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/core/user_error.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/flat_button.h"
#include "desk/ui/qt_text.h"
#include "desk/videos/video_library.h"
#include "desk/videos/video_names.h"

namespace tav::ui {

namespace {

struct Column {
  const char* heading;
  int width;
  bool centred;
};
// Column order must match the video_col_* indices used by the model and cell text.
constexpr std::array<Column, VIDEO_LIST_COLUMNS> kColumns{{{"账号 / 视频", 180, false},
                                                           {"视频记录", 230, false},
                                                           {"发现时间", 150, true},
                                                           {"保存状态", 90, true},
                                                           {"无水印地址", 340, false}}};

// Group rows carry internal id 0; a video row carries its group's position plus one.
constexpr quintptr kGroupRow = 0;

QString failure_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// Keeps a pointer to `records`, so the caller's record list must outlive this view. The reset
// makes attached views drop every index.
void VideoListModel::rebuild(const Json& records, const Json& accounts, DownloadProgressText progress) {
  beginResetModel();
  records_ = &records;
  view_ = build_video_list(records, accounts);
  progress_ = std::move(progress);
  endResetModel();
}

// Returns -1 for video rows and invalid indices. Only group rows give their position.
int VideoListModel::group_of(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() != kGroupRow) return -1;
  return index.row();
}

// internalId minus one is the group's position. The group maps the row to a position in the record
// list.
long long VideoListModel::record_of(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == kGroupRow) return -1;
  const auto group = static_cast<std::size_t>(index.internalId() - 1);
  const auto& rows = view_.groups[group].records;
  return static_cast<long long>(rows[static_cast<std::size_t>(index.row())]);
}

// Out-of-range positions give an empty string, which is kept static so the reference stays valid.
const std::string& VideoListModel::id_at(long long position) const {
  static const std::string none;
  if (position < 0 || static_cast<std::size_t>(position) >= view_.ids.size()) return none;
  return view_.ids[static_cast<std::size_t>(position)];
}

QModelIndex VideoListModel::group_index(int group) const { return index(group, 0); }

QModelIndex VideoListModel::video_index(int group, int position) const {
  return createIndex(position, 0, static_cast<quintptr>(group) + 1);
}

// One level of nesting only. Example: the third video of group 2 gets createIndex(2, column, 3).
// Children of video rows, or rows past a group's end, give an invalid index.
QModelIndex VideoListModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= VIDEO_LIST_COLUMNS) return {};
  if (!parent.isValid()) {
    if (row >= static_cast<int>(view_.groups.size())) return {};
    return createIndex(row, column, kGroupRow);
  }
  if (parent.internalId() != kGroupRow || parent.row() >= static_cast<int>(view_.groups.size())) return {};
  if (row >= static_cast<int>(view_.groups[static_cast<std::size_t>(parent.row())].records.size())) return {};
  return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

// The id minus one recovers the group's row. The parent is always reported in column 0.
QModelIndex VideoListModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kGroupRow) return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, kGroupRow);
}

// Only column 0 of a group row has children, which matches where index() places them.
int VideoListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(view_.groups.size());
  if (parent.internalId() != kGroupRow || parent.column() != 0) return 0;
  return static_cast<int>(view_.groups[static_cast<std::size_t>(parent.row())].records.size());
}

int VideoListModel::columnCount(const QModelIndex& /*parent*/) const { return VIDEO_LIST_COLUMNS; }

// Group rows are bold and show text only in the tree and title columns. Video rows give display
// text, plus tooltips for the title and address columns. A stale record position gives no data.
QVariant VideoListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int col = index.column();
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(kColumns[static_cast<std::size_t>(col)].centred
                                   ? Qt::Alignment(Qt::AlignCenter)
                                   : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  if (index.internalId() == kGroupRow) {
    const VideoListGroup& group = view_.groups[static_cast<std::size_t>(index.row())];
    if (role == Qt::FontRole) {
      QFont font;
      font.setBold(true);
      return font;
    }
    if (role != Qt::DisplayRole) return {};
    if (col == video_col_tree) return q(video_group_text(group));
    if (col == video_col_title) return q(video_group_count_text(group));
    return {};
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (role == Qt::ToolTipRole && col != video_col_title && col != video_col_url) return {};
  const auto position = static_cast<std::size_t>(index.row());
  const long long at = record_of(index);
  if (!records_ || at < 0 || static_cast<std::size_t>(at) >= records_->size()) return {};
  return q(video_cell_text((*records_)[static_cast<std::size_t>(at)], col, position, progress_));
}

QVariant VideoListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= VIDEO_LIST_COLUMNS) return {};
  if (role == Qt::DisplayRole) return c(kColumns[static_cast<std::size_t>(section)].heading);
  if (role == Qt::TextAlignmentRole && kColumns[static_cast<std::size_t>(section)].centred) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  }
  return {};
}

VideoListPage::VideoListPage(WorkbenchServices services, QWidget* parent) : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("video_list_page"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  bar->addWidget(flat_button(
      this, QStringLiteral("⬇  无水印保存选中"), [this] { save_selected_videos(); }, QStringLiteral("#12ba79"),
      c(colors::white)));
  bar->addWidget(flat_button(
      this, QStringLiteral("▶  在账号浏览器打开"), [this] { open_selected_video(); }, QStringLiteral("#078dcc"),
      c(colors::white)));
  bar->addWidget(flat_button(this, QStringLiteral("⟳  刷新"), [this] { refresh_workbench(); }));
  // Hidden until refresh_progress finds free saves pending. %v/%m shows, for example, "3/10".
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("video_save_progress"));
  progress_->setFixedWidth(220);
  progress_->setFormat(QStringLiteral("正在无水印保存 %v/%m"));
  progress_->hide();
  bar->addWidget(progress_);
  bar->addStretch(1);
  bar->addWidget(flat_button(
      this, QStringLiteral("删除记录"), [this] { delete_video_records(); }, QStringLiteral("#ef5a5a"),
      c(colors::white)));
  column->addLayout(bar);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("video_summary"));
  summary_->setFont(ui_font(10, true));
  column->addWidget(summary_);

  model_ = new VideoListModel(this);
  table_ = new QTreeView(this);
  table_->setObjectName(QStringLiteral("video_table"));
  table_->setModel(model_);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A double click opens the video instead of expanding or collapsing the group.
  table_->setExpandsOnDoubleClick(false);
  for (int i = 0; i < VIDEO_LIST_COLUMNS; ++i) table_->setColumnWidth(i, kColumns[static_cast<std::size_t>(i)].width);
  connect(table_, &QTreeView::doubleClicked, this, [this] { open_selected_video(); });
  column->addWidget(table_, 1);
  refresh_workbench();
}

// Row positions change with every rebuild, so the state is captured first by group key and record
// id and then matched back into the new view.
void VideoListPage::refresh_workbench() {
  const VideoListView& before = model_->view();
  // What the user had: selected records and groups, expanded groups, the first visible row.
  std::unordered_set<std::string> selected_ids;
  std::set<std::string> selected_groups;
  std::unordered_map<std::string, bool> expanded;
  std::string anchor_record;
  std::string anchor_group;
  const Json& records = services_.videos.records();
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    if (const int g = model_->group_of(index); g >= 0) {
      selected_groups.insert(before.groups[static_cast<std::size_t>(g)].key());
    } else if (const long long at = model_->record_of(index); at >= 0) {
      selected_ids.insert(model_->id_at(at));
    }
  }
  for (std::size_t g = 0; g < before.groups.size(); ++g) {
    expanded[before.groups[g].key()] = table_->isExpanded(model_->group_index(static_cast<int>(g)));
  }
  // The row under the top-left point of the viewport is the scroll anchor to return to after the
  // reset.
  const QModelIndex top = table_->indexAt(QPoint(1, 1));
  if (const int g = model_->group_of(top); g >= 0) {
    anchor_group = before.groups[static_cast<std::size_t>(g)].key();
  } else if (const long long at = model_->record_of(top); at >= 0) {
    anchor_record = model_->id_at(at);
  }

  VideoLibrary& library = services_.videos;
  // The progress callback holds a reference to the library, which must outlive the model's use of
  // it.
  model_->rebuild(records, services_.accounts.records(),
                  [&library](const std::string& job) { return library.job_download_progress(job); });
  const VideoListView& view = model_->view();
  summary_->setText(q(view.summary));

  QItemSelection selection;
  QModelIndex anchor;
  const int last_column = VIDEO_LIST_COLUMNS - 1;
  for (std::size_t g = 0; g < view.groups.size(); ++g) {
    const VideoListGroup& group = view.groups[g];
    const QModelIndex group_row = model_->group_index(static_cast<int>(g));
    const std::string key = group.key();
    const auto known = expanded.find(key);
    // Groups seen before keep their expanded state. New groups open unless they are history
    // groups.
    table_->setExpanded(group_row, known != expanded.end() ? known->second : !group.history);
    if (selected_groups.count(key)) {
      selection.select(group_row, model_->index(static_cast<int>(g), last_column));
    }
    if (key == anchor_group) anchor = group_row;
    // Without selected records or a record anchor, the scan of this group's videos is skipped.
    if (selected_ids.empty() && anchor_record.empty()) continue;
    int run_start = -1;
    // Adjacent selected videos are merged into one range up to the last column. Example: positions
    // 0, 1, 2 and 4 give the ranges 0–2 and 4–4.
    const auto close_run = [&](int end) {
      if (run_start < 0) return;
      selection.select(model_->video_index(static_cast<int>(g), run_start),
                       model_->video_index(static_cast<int>(g), end).siblingAtColumn(last_column));
      run_start = -1;
    };
    for (std::size_t p = 0; p < group.records.size(); ++p) {
      const std::string& id = model_->id_at(static_cast<long long>(group.records[p]));
      if (selected_ids.count(id)) {
        if (run_start < 0) run_start = static_cast<int>(p);
      } else {
        close_run(static_cast<int>(p) - 1);
      }
      if (!anchor_record.empty() && id == anchor_record) {
        anchor = model_->video_index(static_cast<int>(g), static_cast<int>(p));
      }
    }
    close_run(static_cast<int>(group.records.size()) - 1);
  }
  // An empty selection is not applied, so an empty set never replaces one that is there.
  if (!selection.isEmpty()) table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (anchor.isValid()) table_->scrollTo(anchor, QAbstractItemView::PositionAtTop);
  refresh_progress();
}

void VideoListPage::refresh_progress() {
  const auto [done, total] = services_.videos.free_save_progress();
  // With nothing pending, the bar hides. Otherwise its maximum is set to the total before the
  // value.
  if (total <= 0) {
    progress_->hide();
    return;
  }
  progress_->setRange(0, static_cast<int>(total));
  progress_->setValue(static_cast<int>(done));
  progress_->show();
}

// Splits the selected rows into group positions and record positions, then lets the shared helper
// turn them into one list of record positions.
std::vector<std::size_t> VideoListPage::selected_positions() const {
  std::vector<std::size_t> groups;
  std::vector<std::size_t> videos;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    if (const int g = model_->group_of(index); g >= 0) {
      groups.push_back(static_cast<std::size_t>(g));
    } else if (const long long at = model_->record_of(index); at >= 0) {
      videos.push_back(static_cast<std::size_t>(at));
    }
  }
  return tav::selected_video_records(model_->view(), groups, videos);
}

std::vector<Json> VideoListPage::selected_video_records() const {
  const Json& records = services_.videos.records();
  std::vector<Json> chosen;
  for (std::size_t at : selected_positions()) {
    // Positions past the current record list are dropped. The chosen records are copied out.
    if (at < records.size()) chosen.push_back(records[at]);
  }
  return chosen;
}

void VideoListPage::save_selected_videos() {
  const std::vector<Json> records = selected_video_records();
  if (records.empty()) {
    dialogs::show_info(window(), QStringLiteral("请选择视频"), QStringLiteral("请选择要无水印保存的视频。"));
    return;
  }
  std::filesystem::path target;
  std::filesystem::path folder;
  // One video asks for a file name with a suggested name. Several ask for a folder, which is then
  // both the target and the checked folder.
  if (records.size() == 1) {
    const QString file =
        dialogs::pick_save_file(window(), QStringLiteral("无水印保存视频"), q(safe_video_name(records.front(), 1)),
                                QStringLiteral("视频文件 (*.mp4);;所有文件 (*.*)"), QStringLiteral("mp4"));
    if (file.isEmpty()) return;
    target = u8_path(s8(file));
    folder = target.parent_path();
  } else {
    const QString picked = dialogs::pick_folder(window(), QStringLiteral("选择批量保存目录"), QString());
    if (picked.isEmpty()) return;
    target = folder = u8_path(s8(picked));
  }
  // A folder that cannot take files fails every download the same way: say it once, up front.
  if (const std::string problem = save_folder_problem(folder); !problem.empty()) {
    dialogs::show_error(window(), QStringLiteral("无水印保存失败"), q(problem));
    return;
  }
  // The library starts the saves; the bar is refreshed right away to show the new total.
  services_.videos.save_selected(records, target);
  refresh_progress();
}

void VideoListPage::open_selected_video() {
  const std::vector<Json> records = selected_video_records();
  if (records.empty()) {
    dialogs::show_info(window(), QStringLiteral("请选择视频"), QStringLiteral("请先选择一个视频记录。"));
    return;
  }
  // Only the first selected record is opened.
  const Json& record = records.front();
  const std::string account_id = value_text(member(record, "account_id"));
  const Json* account = nullptr;
  for (const Json& a : services_.accounts.records()) {
    // The loop does not stop at a match, so the last account with that id is used. An empty id
    // matches none.
    if (!account_id.empty() && value_text(member(a, "id")) == account_id) account = &a;
  }
  if (!account) {
    dialogs::show_warning(window(), QStringLiteral("账号不存在"), QStringLiteral("该视频所属账号已经被删除。"));
    return;
  }
  try {
    // A launch failure is noted in the diagnostics and shown to the user; the page stays as it
    // was.
    services_.browsers.launch_account(*account, video_open_address(record));
  } catch (const std::exception& e) {
    services_.ctx.diag().caught("window: 打开失败", e);
    dialogs::show_error(window(), QStringLiteral("打开失败"), failure_text(e));
  }
}

void VideoListPage::delete_video_records() {
  const std::vector<std::size_t> positions = selected_positions();
  if (positions.empty()) return;
  // The question names the count of records and states that saved files stay.
  const QString question = QStringLiteral("确定删除选中的 %1 条视频记录吗？\n不会删除已经保存的视频文件。")
                               .arg(static_cast<qsizetype>(positions.size()));
  if (!dialogs::ask_yes_no(window(), QStringLiteral("删除记录"), question)) return;
  // The selection is cleared before deletion, because the deletion changes which records the
  // selected rows point to.
  table_->selectionModel()->clearSelection();
  services_.videos.delete_video_records(positions);
}

}  // namespace tav::ui
