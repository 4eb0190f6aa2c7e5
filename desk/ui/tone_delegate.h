#pragma once
// Draws a cell's own text colour (a red failure, an orange run) also while its row is selected:
// the tables' selection style would otherwise paint every selected text the same dark colour.
#include <QStyledItemDelegate>

namespace tav::ui {

class ToneDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tav::ui
