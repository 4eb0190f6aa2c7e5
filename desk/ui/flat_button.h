#pragma once
// The standard button of every window: flat, no border, bold, hand cursor, fixed colours.
#include <QPushButton>
#include <QString>
#include <functional>

#include "desk/ui/styles.h"

namespace tav::ui {

class FlatButton : public QPushButton {
  Q_OBJECT
 public:
  // `width_chars` > 0 gives the button at least that many characters of width.
  FlatButton(const QString& text, QWidget* parent, const QString& background = colors::button_bg,
             const QString& foreground = colors::button_fg, int width_chars = 0);

  void set_colors(const QString& background, const QString& foreground);
  // A checkable toggle: `selected` colours while checked (white text).
  void set_toggle_colors(const QString& background, const QString& selected);
  QString background() const { return background_; }
  QString foreground() const { return foreground_; }

 private:
  QString background_;
  QString foreground_;
};

// `flat_button`: a FlatButton whose click runs `command`.
FlatButton* flat_button(QWidget* parent, const QString& text, std::function<void()> command,
                    const QString& background = colors::button_bg, const QString& foreground = colors::button_fg,
                    int width_chars = 0);

}  // namespace tav::ui
