#pragma once
// The video list page: a tree model over the library's records (no widget per row), its tool
// bar and summary line. Row texts, grouping and selection rules come from desk/videos.
#include <QAbstractItemModel>
#include <QLabel>
#include <QProgressBar>
#include <QTreeView>
#include <QWidget>
#include <string>
#include <vector>

#include "desk/app/workbench_services.h"
#include "desk/videos/video_list.h"

namespace tav::ui {

class VideoListModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  using QAbstractItemModel::QAbstractItemModel;
  // `records` stays the library's list; the model reads it while drawing.
  void rebuild(const Json& records, const Json& accounts, DownloadProgressText progress);
  const VideoListView& view() const { return view_; }
  // Group of a row index (-1 for a video row) and record position of a video row (-1 for a group).
  int group_of(const QModelIndex& index) const;
  long long record_of(const QModelIndex& index) const;
  // The id of the record at a position as of the last rebuild (the live list may have moved).
  const std::string& id_at(long long position) const;
  QModelIndex group_index(int group) const;
  QModelIndex video_index(int group, int position) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const Json* records_ = nullptr;
  VideoListView view_;
  DownloadProgressText progress_;
};

class VideoListPage : public QWidget {
  Q_OBJECT
 public:
  VideoListPage(WorkbenchServices services, QWidget* parent = nullptr);

  // `refresh_workbench`: rebuilds the table and the summary, keeping selection, expansion and
  // scroll position.
  void refresh_workbench();
  // Only the save progress and the save-state column (during downloads).
  void refresh_progress();
  std::vector<Json> selected_video_records() const;
  void save_selected_videos();
  void open_selected_video();
  void delete_video_records();

  QTreeView* table() const { return table_; }
  VideoListModel* model() const { return model_; }
  QLabel* summary_label() const { return summary_; }
  QProgressBar* save_progress() const { return progress_; }

 private:
  std::vector<std::size_t> selected_positions() const;

  WorkbenchServices services_;
  VideoListModel* model_ = nullptr;
  QTreeView* table_ = nullptr;
  QLabel* summary_ = nullptr;
  QProgressBar* progress_ = nullptr;
};

}  // namespace tav::ui
