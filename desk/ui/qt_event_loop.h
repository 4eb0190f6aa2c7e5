#pragma once
#include <QObject>

#include "desk/core/ports.h"

namespace tav {

// The core's event loop on Qt: posts run on the GUI thread, timers are single-shot QTimers.
class QtEventLoop : public EventLoop {
 public:
  explicit QtEventLoop(QObject* context) : context_(context) {}
  void post(std::function<void()> fn) override;
  std::shared_ptr<TimerHandle> after(std::int64_t ms, std::function<void()> fn) override;

 private:
  QObject* context_;
};

}  // namespace tav
