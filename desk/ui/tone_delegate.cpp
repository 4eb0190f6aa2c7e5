/*
 * Paints selected cells that carry their own foreground brush. It lets the style draw the row with
 * its text removed, then draws the text itself in the cell's colour. All other cells go to the
 * default painting.
 */
#include "desk/ui/tone_delegate.h"

#include <QApplication>
#include <QBrush>
#include <QPainter>

namespace tav::ui {

void ToneDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QVariant foreground = index.data(Qt::ForegroundRole);
  if (!(option.state & QStyle::State_Selected) || !foreground.canConvert<QBrush>()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  // With the text cleared, drawControl paints only background, selection and icon. The text is
  // drawn after it in the cell's own colour.
  opt.text.clear();
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);  // background and selection

  // The focus-frame margin plus one pixel matches the inset the style leaves around item text.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(foreground.value<QBrush>().color());
  // Elided to the inset width with the cell's own elide mode and alignment, as the default
  // painting would.
  painter->drawText(area, static_cast<int>(opt.displayAlignment),
                    opt.fontMetrics.elidedText(text, opt.textElideMode, area.width()));
  painter->restore();
}

}  // namespace tav::ui
