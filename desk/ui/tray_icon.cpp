/*
 * Connects the tray icon's clicks and its two menu entries to string commands ("show", "quit")
 * pushed onto the tray queue. Nothing here acts on them.
 */
#include "desk/ui/tray_icon.h"

#include "common/version.h"

namespace tav {

TrayIcon::TrayIcon(TrayQueue& actions, const QIcon& icon, QObject* parent)
    : QObject(parent), actions_(actions), icon_(icon) {
  icon_.setToolTip(QString::fromUtf8(TAVRINE_PRODUCT_LABEL));
  menu_ = std::make_unique<QMenu>();
  menu_->addAction(QStringLiteral("打开Tavrine工作台"), this, [this] { actions_.push("show"); });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("彻底退出"), this, [this] { actions_.push("quit"); });
  icon_.setContextMenu(menu_.get());
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A single or double click both ask for "show". The context click only opens the menu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) actions_.push("show");
  });
}

void TrayIcon::start() { icon_.show(); }

void TrayIcon::remove() {
  icon_.hide();
  // The menu is detached before it is destroyed, so the icon is never left pointing at a deleted
  // menu.
  icon_.setContextMenu(nullptr);
  menu_.reset();
}

}  // namespace tav
