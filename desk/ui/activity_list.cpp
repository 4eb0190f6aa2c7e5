/*
 * ActivityModel is a read-only four-column table over a vector of ActivityRow, which set_rows
 * replaces wholesale. ActivityList owns that model, a tree view and the failures-only box. redraw
 * rebuilds the rows from the ActivityLog through activity_rows, filtered by the box, and records
 * the log's generation. refresh skips the rebuild when that generation has not moved, and defers
 * it while the widget is hidden; showEvent then catches up. Beyond the drawn snapshot, the list
 * keeps no history of its own.
 */
#include "desk/ui/activity_list.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>
#include <array>

#include "desk/ui/palette.h"
#include "desk/ui/qt_text.h"
#include "desk/ui/styles.h"
#include "desk/ui/tone_delegate.h"

namespace tav::ui {

namespace {
constexpr std::array<const char*, 4> kHeadings{"时间", "分组", "账号", "内容"};
// This is the number of rows the minimum height fits: 22px per row, matching the stylesheet's item
// height, plus a fixed 30.
constexpr int kVisibleRows = 8;
}  // namespace

void ActivityModel::set_rows(std::vector<ActivityRow> rows) {
  // The model uses a full reset rather than per-row signals, because each redraw replaces the
  // whole list.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int ActivityModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ActivityModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kHeadings.size());
}

QVariant ActivityModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const ActivityRow& r = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case 0:
          // Drops the first 11 characters, so a 19-character time shows only its last 8. Shorter
          // strings are shown whole.
          return q(r.time.size() > 11 ? r.time.substr(11) : r.time);  // the day is in the tooltip
        case 1:
          return q(r.group);
        case 2:
          return q(r.account);
        default:
          return q(r.text);
      }
    case Qt::ToolTipRole:
      return q(r.time + "\n" + r.full);
    case Qt::ForegroundRole:
      // Only failures get a colour; every other row falls back to the view's default.
      if (r.failure) return QBrush(QColor(QString::fromUtf8(colors::log_error)));
      return {};
    default:
      return {};
  }
}

QVariant ActivityModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(kHeadings.size())) {
    return {};
  }
  return QString::fromUtf8(kHeadings[static_cast<std::size_t>(section)]);
}

ActivityList::ActivityList(const ActivityLog* log, QWidget* parent) : QWidget(parent), log_(log) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* bar = new QHBoxLayout();
  auto* caption = new QLabel(QStringLiteral("最近 %1 条，最新在上").arg(ACTIVITY_KEPT), this);
  caption->setFont(ui_font(9));
  caption->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromUtf8(colors::workbench_hint)));
  bar->addWidget(caption);
  bar->addStretch(1);
  failures_only_ = new QCheckBox(QStringLiteral("只看失败"), this);
  // Toggling redraws directly, bypassing the generation check, because the filter changes the rows
  // without the log changing.
  connect(failures_only_, &QCheckBox::toggled, this, [this] { redraw(); });
  bar->addWidget(failures_only_);
  column->addLayout(bar);

  model_ = new ActivityModel(this);
  view_ = new QTreeView(this);
  view_->setObjectName(QStringLiteral("activity_history"));
  view_->setModel(model_);
  view_->setItemDelegate(new ToneDelegate(view_));
  view_->setRootIsDecorated(false);
  view_->setUniformRowHeights(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setTextElideMode(Qt::ElideRight);
  view_->setStyleSheet(QStringLiteral("QTreeView#activity_history { border: 1px solid %1; font-size: 9pt; }"
                                      "QTreeView#activity_history::item { height: 22px; }")
                           .arg(QString::fromUtf8(colors::blue_card_border)));
  view_->header()->setStretchLastSection(true);
  const QFontMetrics metrics(ui_font(9));
  // Sized to fit "00:00:00" in the 9pt font, plus 24px of padding.
  view_->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 24);
  view_->setColumnWidth(1, 120);
  view_->setColumnWidth(2, 110);
  view_->setMinimumHeight(22 * kVisibleRows + 30);
  column->addWidget(view_, 1);
  redraw();
}

void ActivityList::refresh() {
  // While hidden, the widget only marks itself stale, so one redraw happens in showEvent instead
  // of one per change.
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  // With a null log this condition is false, so redraw runs; it then marks the list drawn and
  // returns early, leaving the model empty.
  if (drawn_ && log_ && log_->generation() == drawn_generation_) return;
  redraw();
}

void ActivityList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) redraw();
}

void ActivityList::redraw() {
  // Both flags are set before the null check, so a null log still counts as drawn and clears the
  // pending redraw.
  stale_ = false;
  drawn_ = true;
  if (!log_) return;
  drawn_generation_ = log_->generation();
  model_->set_rows(activity_rows(*log_, failures_only_->isChecked()));
}

}  // namespace tav::ui
