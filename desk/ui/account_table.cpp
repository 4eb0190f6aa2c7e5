/*
 * Shows accounts as a flat five-column tree, with each row keyed by the id stored under kIdRole in
 * column 0. refresh rebuilds every row from the account JSON, fills the extension and page check
 * columns from ExtensionLinks when given, and then restores the selection by id. selected_ids,
 * row_for and select_only all locate rows by that stored id. Right click and double click are
 * intercepted so that the menu and on_launch act on a predictable selection. Menu actions reach
 * the owner only through the optional on_launch and on_delete callbacks.
 */
#include "desk/ui/account_table.h"

#include <QColor>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSet>

#include "common/paths.h"
#include "desk/ui/qt_text.h"
#include "desk/ui/styles.h"

namespace tav::ui {

namespace {
// Rows are matched by this stored id, never by the displayed name, which a rename changes.
constexpr int kIdRole = Qt::UserRole;
}  // namespace

AccountTable::AccountTable(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(5);
  setHeaderLabels({QStringLiteral("账号名称"), QStringLiteral("独立浏览器目录"), QStringLiteral("创建时间"),
                   QStringLiteral("扩展"), QStringLiteral("页面检查")});
  // Accounts have no children, so the tree is drawn as a flat list without decoration or indent.
  setRootIsDecorated(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFont(ui_font(10));
  header()->setFont(ui_font(10, true));
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  setColumnWidth(0, 190);
  setColumnWidth(1, 460);
  setColumnWidth(2, 150);
  setColumnWidth(3, 110);
  setColumnWidth(4, 100);
  headerItem()->setTextAlignment(2, Qt::AlignCenter);
  headerItem()->setTextAlignment(3, Qt::AlignCenter);
  headerItem()->setTextAlignment(4, Qt::AlignCenter);

  menu_ = new QMenu(this);
  menu_->setFont(ui_font(10));
  open_ = menu_->addAction(QStringLiteral("打开账号"));
  menu_->addSeparator();
  delete_ = menu_->addAction(QStringLiteral("删除账号"));
  connect(open_, &QAction::triggered, this, [this] {
    if (on_launch) on_launch();
  });
  connect(delete_, &QAction::triggered, this, [this] {
    if (on_delete) on_delete();
  });
  // Double click launches whatever is selected; mouseDoubleClickEvent lets only the left button
  // reach this signal.
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (on_launch) on_launch();
  });
}

void AccountTable::refresh(const Json& accounts, const std::filesystem::path& profiles_root,
                           const ExtensionLinks* links) {
  // Ids and the selection are captured before clear(), which deletes every item.
  QSet<QString> before;
  for (int i = 0; i < topLevelItemCount(); ++i) before.insert(topLevelItem(i)->data(0, kIdRole).toString());
  const QStringList kept_selection = selected_ids();

  clear();
  QStringList added;
  for (const auto& account : accounts) {
    const std::string id = text_or_empty(member(account, "id"));
    auto* item = new QTreeWidgetItem(this);
    item->setData(0, kIdRole, q(id));
    item->setText(0, q(text_or_empty(member(account, "name"))));
    // The directory column is derived rather than stored: profiles_root joined with the id, so id
    // "abc" shows root/abc.
    item->setText(1, q(path_text(profiles_root / u8_path(id))));
    item->setText(2, q(text_or_empty(member(account, "created_at"))));
    item->setTextAlignment(2, Qt::AlignCenter);
    // Without links, every row shows the unknown state and column 3 gets no tooltip.
    const ExtensionLinkLabel label = extension_link_label(links ? links->state(id) : ExtensionLinkState::unknown);
    item->setText(3, q(label.text));
    item->setForeground(3, QColor(q(label.color)));
    item->setTextAlignment(3, Qt::AlignCenter);
    if (links) item->setToolTip(3, q(text_or_empty(member(links->view(id), "warning"))));
    // The last page check's verdict: a changed site shows here before a group fails on it.
    const PageCheckVerdict page = page_check_verdict(links ? member(links->view(id), "page_check") : Json());
    item->setText(4, q(page.text));
    item->setForeground(4, QColor(q(page.color)));
    item->setTextAlignment(4, Qt::AlignCenter);
    item->setToolTip(4, q(page.detail));
    // An id that had no row before this rebuild counts as added.
    if (!before.contains(q(id))) added.append(q(id));
  }
  // On the first fill every id is new, so filled_once_ stops that fill from selecting anything.
  // Example: before, rows {a,b} with b selected. If c is the only new id, c alone is selected; if
  // c and d both arrive, b stays selected. A previously selected id that no longer exists simply
  // drops out.
  if (filled_once_ && added.size() == 1) {
    select_only(added.front());
  } else {
    for (const auto& id : kept_selection) {
      if (QTreeWidgetItem* item = row_for(id)) item->setSelected(true);
    }
  }
  filled_once_ = true;
}

QStringList AccountTable::selected_ids() const {
  QStringList ids;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    // Ids are returned in row order, not in the order they were selected.
    if (item->isSelected()) ids.append(item->data(0, kIdRole).toString());
  }
  return ids;
}

// A linear scan over the rows; it returns null when no row carries the id.
QTreeWidgetItem* AccountTable::row_for(const QString& id) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (topLevelItem(i)->data(0, kIdRole).toString() == id) return topLevelItem(i);
  }
  return nullptr;
}

void AccountTable::select_only(const QString& id) {
  QTreeWidgetItem* item = row_for(id);
  if (!item) return;
  // This leaves the row as both the sole selection and the current item, then scrolls it into
  // view.
  clearSelection();
  setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollToItem(item);
}

void AccountTable::show_account_menu(const QPoint& pos) {
  // A right click on empty space shows no menu and keeps the selection unchanged.
  QTreeWidgetItem* item = itemAt(pos);
  if (!item) return;
  select_only(item->data(0, kIdRole).toString());
  setFocus(Qt::MouseFocusReason);
  // pos is in viewport coordinates, so it is mapped from the viewport rather than the widget.
  menu_->popup(viewport()->mapToGlobal(pos));
}

void AccountTable::mousePressEvent(QMouseEvent* event) {
  // The right button never changes the selection by itself: only over a row, and then alone.
  if (event->button() == Qt::RightButton) {
    // The event is accepted without calling the base handler, so Qt's own right-button selection
    // never runs.
    show_account_menu(event->position().toPoint());
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void AccountTable::mouseDoubleClickEvent(QMouseEvent* event) {
  // Only a left double click reaches the base handler that emits itemDoubleClicked, so a right
  // double click cannot launch.
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  QTreeWidget::mouseDoubleClickEvent(event);
}

}  // namespace tav::ui
