#pragma once
#include <QObject>
#include <QSystemTrayIcon>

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
  QSystemTrayIcon icon_;
};

}  // namespace tav
