#pragma once
// The "运行记录" history list under the scheduler's one-message log: newest first, failures in
// red, optionally failures only. Draws the core's activity rows; keeps nothing of its own.
#include <QAbstractTableModel>
#include <QCheckBox>
#include <QTreeView>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "desk/core/activity_log.h"

namespace tav::ui {

class ActivityModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void set_rows(std::vector<ActivityRow> rows);
  const std::vector<ActivityRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<ActivityRow> rows_;
};

class ActivityList : public QWidget {
  Q_OBJECT
 public:
  // `log` may be null (a bare context): the list then stays empty.
  ActivityList(const ActivityLog* log, QWidget* parent = nullptr);

  // Redraws when the history changed; while hidden it waits until shown.
  void refresh();
  QCheckBox* failures_only_box() const { return failures_only_; }
  QTreeView* view() const { return view_; }
  ActivityModel* model() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();

  const ActivityLog* log_;
  QCheckBox* failures_only_ = nullptr;
  QTreeView* view_ = nullptr;
  ActivityModel* model_ = nullptr;
  std::uint64_t drawn_generation_ = 0;
  bool drawn_ = false;
  bool stale_ = false;
};

}  // namespace tav::ui
