#pragma once
// The shared look of every window: fonts with fallbacks, table and tab styles, page colours.
#include <QFont>
#include <QString>

class QApplication;

namespace tav::ui {

// Colours that carry meaning across windows.
namespace colors {
inline constexpr const char* page = "#eef2f7";
inline constexpr const char* header = "#1f2d43";
inline constexpr const char* version_badge = "#0d8bd7";
inline constexpr const char* codex_waiting_bg = "#34445d";
inline constexpr const char* codex_waiting_fg = "#d8e8ff";
inline constexpr const char* codex_connected_bg = "#167d5b";
inline constexpr const char* card_border = "#d8e0ea";
inline constexpr const char* toggle = "#f7f9fc";
inline constexpr const char* toggle_selected = "#1686d9";
inline constexpr const char* status_bg = "#dfe6ef";
inline constexpr const char* status_fg = "#516178";
inline constexpr const char* button_bg = "#ffffff";
inline constexpr const char* button_fg = "#17243a";
}  // namespace colors

// "Microsoft YaHei UI" at `points`, falling back to other CJK faces where it is missing.
QFont ui_font(int points, bool bold = false);
// A named face (e.g. "Segoe UI") with the same fallbacks behind it.
QFont ui_font(const QString& family, int points, bool bold = false);

// Object name of the workbench's tab widget, styled by _configure_style.
inline constexpr const char* kTaskbarTabsName = "Taskbar";

// Run once before the first window is built: theme, default font, tables and tabs.
void _configure_style(QApplication& app);

}  // namespace tav::ui
