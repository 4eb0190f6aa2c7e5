#include "desk/ui/screen_fit.h"

#include <algorithm>

namespace tav::ui {
namespace {

struct Span {
  int start;
  int length;
};

// One axis: the client span for a frame that starts at `frame_start`.
Span fit_axis(int area_start, int area_length, int frame_start, int before, int after, int wanted, int minimum) {
  const int room = area_length - before - after;
  const int length = std::max(minimum, std::min(wanted, room));
  const int frame_length = length + before + after;
  int start = std::min(frame_start, area_start + area_length - frame_length);
  start = std::max(start, area_start);  // a window larger than the screen keeps its title bar reachable
  return {start + before, length};
}

}  // namespace

QRect fit_on_screen(const QRect& available, const QRect& frame, const QMargins& margins, QSize wanted, QSize minimum) {
  const Span x = fit_axis(available.x(), available.width(), frame.x(), margins.left(), margins.right(), wanted.width(),
                          minimum.width());
  const Span y = fit_axis(available.y(), available.height(), frame.y(), margins.top(), margins.bottom(),
                          wanted.height(), minimum.height());
  return {x.start, y.start, x.length, y.length};
}

}  // namespace tav::ui
