#include "desk/ui/flat_button.h"

#include <QFontMetrics>

namespace tav::ui {

namespace {
constexpr int kPadX = 14;
constexpr int kPadY = 9;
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
  setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: %3px %4px; }"
                               "QPushButton:pressed { background: %1; color: %2; }")
                    .arg(background, foreground)
                    .arg(kPadY)
                    .arg(kPadX));
}

void FlatButton::set_toggle_colors(const QString& background, const QString& selected) {
  background_ = background;
  setCheckable(true);
  setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: %3px %4px; }"
                               "QPushButton:checked, QPushButton:checked:pressed { background: %5; color: #ffffff; }"
                               "QPushButton:pressed { background: %1; color: %2; }")
                    .arg(background, foreground_)
                    .arg(kPadY)
                    .arg(kPadX)
                    .arg(selected));
}

FlatButton* _button(QWidget* parent, const QString& text, std::function<void()> command, const QString& background,
                    const QString& foreground, int width_chars) {
  auto* button = new FlatButton(text, parent, background, foreground, width_chars);
  if (command) QObject::connect(button, &QPushButton::clicked, button, [command = std::move(command)] { command(); });
  return button;
}

}  // namespace tav::ui
