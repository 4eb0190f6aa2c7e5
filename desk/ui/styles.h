#pragma once
// The shared look of every window: fonts with fallbacks, table and tab styles. The colours are
// in palette.h.
#include <QFont>
#include <QString>

#include "desk/ui/palette.h"

class QApplication;
class QLabel;
class QWidget;

namespace tav::ui {

// "Microsoft YaHei UI" at `points`, falling back to other CJK faces where it is missing.
QFont ui_font(int points, bool bold = false);
// A named face (e.g. "Segoe UI") with the same fallbacks behind it.
QFont ui_font(const QString& family, int points, bool bold = false);

// A label in one colour of the palette; `more` follows the colour in its style sheet (e.g.
// "border: none;" on a card).
QLabel* text_label(QWidget* parent, const QString& text, const QFont& font, const char* color, const char* more = "");

// Object name of the workbench's tab widget, styled by configure_style.
inline constexpr const char* kTaskbarTabsName = "Taskbar";

// Run once before the first window is built: theme, default font, tables and tabs.
void configure_style(QApplication& app);

}  // namespace tav::ui
