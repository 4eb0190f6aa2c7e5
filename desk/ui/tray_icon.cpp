#include "desk/ui/tray_icon.h"

#include <QMenu>

#include "common/version.h"

namespace tav {

TrayIcon::TrayIcon(TrayQueue& actions, const QIcon& icon, QObject* parent)
    : QObject(parent), actions_(actions), icon_(icon) {
  icon_.setToolTip(QString::fromUtf8(TAVRINE_PRODUCT_LABEL));
  auto* menu = new QMenu();
  menu->addAction(QStringLiteral("打开Tavrine工作台"), this, [this] { actions_.push("show"); });
  menu->addSeparator();
  menu->addAction(QStringLiteral("彻底退出"), this, [this] { actions_.push("quit"); });
  icon_.setContextMenu(menu);
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) actions_.push("show");
  });
}

void TrayIcon::start() { icon_.show(); }

void TrayIcon::remove() {
  icon_.hide();
  delete icon_.contextMenu();
}

}  // namespace tav
