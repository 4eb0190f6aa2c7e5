#include "desk/ui/flat_button.h"

#include <QColor>
#include <QFontMetrics>

namespace tav::ui {

namespace {
constexpr int kPadX = 14;
constexpr int kPadY = 9;

// A light button on a white card needs an edge to look pressable; a coloured one carries its
// own edge a shade darker. Hovering darkens the face a little.
struct Shades {
  QString edge;
  QString hover;
};

Shades shades_of(const QString& background) {
  const QColor face(background);
  if (face.lightness() >= 235) return {QStringLiteral("#c3d2e3"), QStringLiteral("#eaf2fb")};
  return {face.darker(118).name(), face.darker(108).name()};
}

// The sheet shared by both kinds; the border takes one pixel of the padding so sizes stay.
QString base_sheet(const QString& background, const QString& foreground) {
  const Shades s = shades_of(background);
  return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 3px;"
                        " padding: %4px %5px; }"
                        "QPushButton:hover { background: %6; }"
                        "QPushButton:focus { border-color: #1678c8; }"
                        "QPushButton:pressed { background: %1; color: %2; }")
      .arg(background, foreground, s.edge)
      .arg(kPadY - 1)
      .arg(kPadX - 1)
      .arg(s.hover);
}
}  // namespace

FlatButton::FlatButton(const QString& text, QWidget* parent, const QString& background, const QString& foreground,
                       int width_chars)
    : QPushButton(text, parent) {
  setFont(ui_font(10, true));
  setCursor(Qt::PointingHandCursor);
  setFlat(true);
  setFocusPolicy(Qt::TabFocus);
  if (width_chars > 0) {
    setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')) * width_chars + 2 * kPadX);
  }
  set_colors(background, foreground);
}

void FlatButton::set_colors(const QString& background, const QString& foreground) {
  background_ = background;
  foreground_ = foreground;
  // Pressed keeps the same colours, as the flat look asks.
  setStyleSheet(base_sheet(background, foreground));
}

void FlatButton::set_toggle_colors(const QString& background, const QString& selected) {
  background_ = background;
  setCheckable(true);
  setStyleSheet(base_sheet(background, foreground_) +
                QStringLiteral("QPushButton:checked, QPushButton:checked:pressed, QPushButton:checked:hover"
                               " { background: %1; color: #ffffff; border-color: %2; }")
                    .arg(selected, QColor(selected).darker(118).name()));
}

FlatButton* flat_button(QWidget* parent, const QString& text, std::function<void()> command, const QString& background,
                    const QString& foreground, int width_chars) {
  auto* button = new FlatButton(text, parent, background, foreground, width_chars);
  if (command) QObject::connect(button, &QPushButton::clicked, button, [command = std::move(command)] { command(); });
  return button;
}

}  // namespace tav::ui
