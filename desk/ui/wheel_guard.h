#pragma once
// Spin boxes, drop-downs and sliders inside a scroll area take the mouse wheel only once they
// have the focus; before that the wheel scrolls the area, so scrolling a list never changes a
// value by accident.
class QWidget;

namespace tav::ui {

// One widget: it no longer takes the focus from the wheel, and an unfocused wheel scrolls the
// nearest scroll area around it that can still scroll.
void guard_wheel(QWidget* widget);
// Every spin box, drop-down and slider under `root`.
void guard_wheel_in(QWidget* root);

}  // namespace tav::ui
