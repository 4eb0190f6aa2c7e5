/*
 * Adapts the core's EventLoop to Qt. post queues a function to run later on context_'s thread.
 * after starts a single-shot precise QTimer owned by context_ that deletes itself once fired. The
 * returned handle stops and deletes that timer, and its QPointer turns null once the timer is
 * gone, so a cancel after firing does nothing.
 */
#include "desk/ui/qt_event_loop.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace tav {

namespace {

class QtTimerHandle : public TimerHandle {
 public:
  explicit QtTimerHandle(QTimer* timer) : timer_(timer) {}
  void cancel() override {
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
    }
  }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

void QtEventLoop::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<TimerHandle> QtEventLoop::after(std::int64_t ms, std::function<void()> fn) {
  auto* timer = new QTimer(context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_, [timer, fn = std::move(fn)] {
    timer->deleteLater();
    fn();
  });
  timer->start(static_cast<int>(ms));
  return std::make_shared<QtTimerHandle>(timer);
}

}  // namespace tav
