#pragma once
// Window placement that keeps a resized window whole on its screen.
#include <QMargins>
#include <QRect>
#include <QSize>

namespace tav::ui {

// The client geometry for a window of `wanted` client size whose frame is now at `frame` (with
// `margins` between frame and client) on a screen whose usable area is `available`: as large as
// wanted but no larger than the area (never below `minimum`), and moved only as far as needed for
// the frame to lie inside the area, its top-left edge first.
QRect fit_on_screen(const QRect& available, const QRect& frame, const QMargins& margins, QSize wanted, QSize minimum);

}  // namespace tav::ui
