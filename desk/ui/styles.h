#pragma once
// The shared look of every window: fonts with fallbacks, table and tab styles. The colours are
// in palette.h.
#include <QFont>
#include <QString>

#include "desk/ui/palette.h"

class QApplication;

namespace tav::ui {

// "Microsoft YaHei UI" at `points`, falling back to other CJK faces where it is missing.
QFont ui_font(int points, bool bold = false);
// A named face (e.g. "Segoe UI") with the same fallbacks behind it.
QFont ui_font(const QString& family, int points, bool bold = false);

// Object name of the workbench's tab widget, styled by _configure_style.
inline constexpr const char* kTaskbarTabsName = "Taskbar";

// Run once before the first window is built: theme, default font, tables and tabs.
void _configure_style(QApplication& app);

}  // namespace tav::ui
