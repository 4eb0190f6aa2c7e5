/*
 * DetailGroupModel presents DetailGroupRow records as an eight-column table whose headings and
 * alignment come from kColumns. set_rows replaces everything, while set_runtimes and
 * set_account_cells patch columns in place when the row count is unchanged. Only the account
 * column is editable: AccountCellDelegate opens a combo box filled from the model's account_names.
 * A chosen name goes through setData to on_account_chosen instead of into the row, so the owner
 * decides and writes back, for example through set_account_cells. The kChosen property on the
 * combo tells a real choice apart from the editor closing on focus loss.
 */
#include "desk/ui/detail_group_table.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QTimer>
#include <array>

#include "desk/ui/palette.h"
#include "desk/ui/qt_text.h"

namespace tav::ui {

namespace {
struct Column {
  const char* heading;
  bool centred;
};
constexpr std::array<Column, 8> kColumns{{{"项目分组", false},
                                          {"完整提示词", false},
                                          {"图片", true},
                                          {"音频", true},
                                          {"预计视频", true},
                                          {"对应账号", true},
                                          {"状态", true},
                                          {"操作", true}}};
// Must match the size of kColumns; columnCount, headerData and the dataChanged ranges all use it.
constexpr int kColumnCount = 8;
// A dynamic property set on the editor only once the user activates an item.
const char* kChosen = "account_chosen";
}  // namespace

void DetailGroupModel::set_rows(std::vector<DetailGroupRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void DetailGroupModel::set_runtimes(const std::vector<GroupRuntime>& runtimes) {
  // Runtimes are matched to rows by position, so a list of a different size, or an empty table, is
  // ignored rather than partly applied.
  if (runtimes.size() != rows_.size() || rows_.empty()) return;
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].runtime = runtimes[i];
  // Every column is reported changed, because the runtime tone colours the whole row through
  // ForegroundRole, not only the status and action cells.
  Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kColumnCount - 1));
}

void DetailGroupModel::set_account_cells(const std::vector<std::string>& accounts) {
  if (accounts.size() != rows_.size() || rows_.empty()) return;
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].account = accounts[i];
  // Only the account column is reported changed, so the other cells keep their painted state.
  Q_EMIT dataChanged(index(0, kAccountColumn), index(static_cast<int>(rows_.size()) - 1, kAccountColumn));
}

int DetailGroupModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int DetailGroupModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

// Columns: 0 group, 1 prompt, 2 images, 3 audio, 4 videos, 5 account, 6 status, 7 action.
QVariant DetailGroupModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const DetailGroupRow& r = rows_[static_cast<std::size_t>(index.row())];
  const int col = index.column();
  if (role == Qt::TextAlignmentRole) {
    // col can index kColumns directly, because columnCount limits valid indexes to 0–7.
    return QVariant::fromValue(kColumns[static_cast<std::size_t>(col)].centred
                                   ? Qt::Alignment(Qt::AlignCenter)
                                   : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  if (role == Qt::ForegroundRole) {
    // A tone with no colour returns null here, and the row keeps the view's default foreground.
    if (const char* color = runtime_color(r.runtime.tone)) return QBrush(QColor(QString::fromUtf8(color)));
    return {};
  }
  if (role == Qt::ToolTipRole) {
    // Why the group stands where it does; for a failed group, why it failed.
    if (col == kStatusColumn && !r.runtime.reason.empty()) return q(r.runtime.reason);
    return {};
  }
  // EditRole returns the same text as DisplayRole, so setEditorData can find the current account
  // in the combo.
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (col) {
    case 0:
      return q(r.name);
    case 1:
      return q(r.prompt);
    case 2:
      return QString::number(r.images);
    case 3:
      return QString::number(r.audio);
    case 4:
      return QString::number(r.videos);
    case 5:
      return q(r.account);
    case 6:
      return q(r.runtime.status);
    case 7:
      return q(r.runtime.action);
    default:
      return {};
  }
}

QVariant DetailGroupModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(kColumns[static_cast<std::size_t>(section)].heading);
  if (role == Qt::TextAlignmentRole && kColumns[static_cast<std::size_t>(section)].centred) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  }
  return {};
}

Qt::ItemFlags DetailGroupModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // The base flags plus editable, for the account column only.
  if (index.column() == kAccountColumn) f |= Qt::ItemIsEditable;
  return f;
}

bool DetailGroupModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != kAccountColumn) return false;
  // Returns true without storing the value, even when no callback is set. The cell changes only
  // when the owner updates the rows.
  if (on_account_chosen) on_account_chosen(index.row(), value.toString());
  return true;
}

QWidget* AccountCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                           const QModelIndex& index) const {
  auto* combo = new QComboBox(parent);
  const auto* model = qobject_cast<const DetailGroupModel*>(index.model());
  // If the model is not a DetailGroupModel or has no account_names, the combo stays empty.
  if (model && model->account_names) combo->addItems(model->account_names());
  combo->setEditable(false);
  // Choosing commits and closes; the model's commit decides what happens.
  connect(combo, &QComboBox::activated, combo, [this, combo] {
    // The flag is set before commitData, because setModelData checks it to decide whether to
    // write.
    combo->setProperty(kChosen, true);
    Q_EMIT const_cast<AccountCellDelegate*>(this)->commitData(combo);
    Q_EMIT const_cast<AccountCellDelegate*>(this)->closeEditor(combo);
  });
  // The popup opens on the next event loop pass, after the editor is placed, so a single edit
  // trigger shows the list straight away.
  QTimer::singleShot(0, combo, [combo] { combo->showPopup(); });
  return combo;
}

void AccountCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  const QString current = index.data(Qt::EditRole).toString();
  const int at = combo->findText(current);
  combo->setCurrentIndex(at >= 0 ? at : 0);  // "未选择" and "账号不存在" start at the first account
}

void AccountCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  if (!combo->property(kChosen).toBool()) return;  // losing the focus only closes
  model->setData(index, combo->currentText(), Qt::EditRole);
}

void AccountCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& /*index*/) const {
  // The editor covers exactly the cell's rectangle.
  editor->setGeometry(option.rect);
}

}  // namespace tav::ui
