#pragma once
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "desk/server/control_queue.h"

namespace tav {

// Notification-area icon; its clicks and menu feed the tray queue that the core drains.
class TrayIcon : public QObject {
  Q_OBJECT
 public:
  TrayIcon(TrayQueue& actions, const QIcon& icon, QObject* parent = nullptr);
  void start();
  void remove();
  QSystemTrayIcon& icon() { return icon_; }

 private:
  TrayQueue& actions_;
  // The icon does not own its menu; declared first, the menu outlives the icon that shows it.
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon icon_;
};

}  // namespace tav
