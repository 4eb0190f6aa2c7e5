#pragma once
// The project center: the project list as a model/view table over the project store, with
// new, open and delete. It keeps no data of its own.
#include <QAbstractTableModel>
#include <QLineEdit>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "desk/app/workbench_services.h"
#include "desk/projects/project_center.h"

namespace tav::ui {

class ProjectCenterModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  // Every row anew (a reset: selection and scroll position go).
  void set_rows(std::vector<ProjectCenterRow> rows);
  // The same projects in the same order only redraw the rows whose texts changed; anything
  // else is set_rows. True when the rows were kept.
  bool update_rows(std::vector<ProjectCenterRow> rows);
  const std::vector<ProjectCenterRow>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<ProjectCenterRow> rows_;
};

class ProjectCenterPage : public QWidget {
  Q_OBJECT
 public:
  ProjectCenterPage(WorkbenchServices services, std::function<void(const std::string&)> open_detail,
                    QWidget* parent = nullptr);

  // `refresh_project_center`: the table from the project list; the selection follows its id.
  void refresh_project_center();
  void new_project_gui();
  void open_selected_project_gui();
  void delete_selected_project_gui();

  QTreeView* table() const { return table_; }
  ProjectCenterModel* model() const { return model_; }
  QLineEdit* name_entry() const { return name_; }
  void select_row(int row);

 private:
  std::string selected_id() const;

  WorkbenchServices services_;
  std::function<void(const std::string&)> open_detail_;
  ProjectCenterModel* model_ = nullptr;
  QTreeView* table_ = nullptr;
  QLineEdit* name_ = nullptr;
};

}  // namespace tav::ui
