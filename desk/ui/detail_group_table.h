#pragma once
// The group table of the project detail page: a model over the core's rows and the row account
// editor, a drop-down placed over the "对应账号" cell.
#include <QAbstractTableModel>
#include <QStringList>
#include <functional>
#include <vector>

#include "desk/automation/project_detail.h"
#include "desk/ui/tone_delegate.h"

namespace tav::ui {

inline constexpr int kAccountColumn = 5;
inline constexpr int kStatusColumn = 6;
inline constexpr int kActionColumn = 7;

class DetailGroupModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void set_rows(std::vector<DetailGroupRow> rows);
  // Only the runtime columns; the rest of the table is untouched.
  void set_runtimes(const std::vector<GroupRuntime>& runtimes);
  void set_account_cells(const std::vector<std::string>& accounts);
  const std::vector<DetailGroupRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // A name chosen in the row account editor.
  std::function<void(int row, const QString& account)> on_account_chosen;
  std::function<QStringList()> account_names;

 private:
  std::vector<DetailGroupRow> rows_;
};

// The row account editor: commits only when a name is chosen; Escape or leaving closes it.
class AccountCellDelegate : public ToneDelegate {
  Q_OBJECT
 public:
  using ToneDelegate::ToneDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
};

}  // namespace tav::ui
