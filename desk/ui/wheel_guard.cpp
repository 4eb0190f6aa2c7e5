/*
 * Installs one shared event filter on spin boxes, drop-downs and sliders, so that a wheel turn
 * over one that is not focused goes to the vertical scroll bar of an enclosing scroll area instead
 * of changing its value. The filter object is created once, parented to the application, and
 * reused by every guarded widget.
 */
#include "desk/ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

namespace tav::ui {

namespace {

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

  // Swallows every wheel event on an unfocused watched widget, even when no enclosing area accepts
  // it. Focused widgets and all other events pass through.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->hasFocus()) return false;
    // The areas around it, innermost first: the first that can still move takes the wheel.
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(up);
      if (!area) continue;
      event->setAccepted(false);
      QCoreApplication::sendEvent(area->verticalScrollBar(), event);
      if (event->isAccepted()) break;
    }
    return true;  // never the value
  }
};

WheelGuard* guard() {
  static WheelGuard* instance = new WheelGuard(QCoreApplication::instance());
  return instance;
}

}  // namespace

void guard_wheel(QWidget* widget) {
  if (!widget) return;
  widget->setFocusPolicy(Qt::StrongFocus);
  widget->installEventFilter(guard());
}

void guard_wheel_in(QWidget* root) {
  if (!root) return;
  for (auto* box : root->findChildren<QAbstractSpinBox*>()) guard_wheel(box);
  for (auto* box : root->findChildren<QComboBox*>()) guard_wheel(box);
  for (auto* slider : root->findChildren<QSlider*>()) guard_wheel(slider);
}

}  // namespace tav::ui
