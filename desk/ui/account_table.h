#pragma once
// The account table: one row per account keyed by its id, extended selection, double click to
// launch, and a context menu whose right click first makes the clicked row the only selection.
#include <QMenu>
#include <QStringList>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "common/json_store.h"
#include "desk/accounts/extension_links.h"

namespace tav::ui {

class AccountTable : public QTreeWidget {
  Q_OBJECT
 public:
  explicit AccountTable(QWidget* parent = nullptr);

  // Rebuilds every row in registry order; rows whose ids survive stay selected. When exactly one
  // account is new, it becomes the only selected row. The last column shows whether the
  // account's extension connected since its launch.
  void refresh(const Json& accounts, const std::filesystem::path& profiles_root, const ExtensionLinks* links = nullptr);

  QStringList selected_ids() const;
  QTreeWidgetItem* row_for(const QString& id) const;
  void select_only(const QString& id);

  QMenu* account_menu() const { return menu_; }
  QAction* open_action() const { return open_; }
  QAction* delete_action() const { return delete_; }

  std::function<void()> on_launch;  // double click and "打开账号"
  std::function<void()> on_delete;  // "删除账号"

  // `show_account_menu`: right click at `pos` (viewport coordinates).
  void show_account_menu(const QPoint& pos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QMenu* menu_;
  QAction* open_;
  QAction* delete_;
  bool filled_once_ = false;
};

}  // namespace tav::ui
