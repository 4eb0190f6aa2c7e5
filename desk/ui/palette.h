#pragma once
// The colours of every window, by meaning. Qt-free: the core's page models carry meanings
// (a chip's tone, an error flag) and the widgets look the colours up here.
#include "desk/automation/group_runtime.h"
#include "desk/scheduler/scheduler_page.h"

namespace tav::ui {

namespace colors {
inline constexpr const char* white = "#ffffff";
inline constexpr const char* page = "#eef2f7";
inline constexpr const char* header = "#1f2d43";
inline constexpr const char* header_subtitle = "#aebbd0";
inline constexpr const char* version_badge = "#0d8bd7";
inline constexpr const char* codex_waiting_bg = "#34445d";
inline constexpr const char* codex_waiting_fg = "#d8e8ff";
inline constexpr const char* codex_connected_bg = "#167d5b";
inline constexpr const char* card = "#ffffff";
inline constexpr const char* card_border = "#d8e0ea";
inline constexpr const char* toggle = "#f7f9fc";
inline constexpr const char* toggle_selected = "#1686d9";
inline constexpr const char* status_bg = "#dfe6ef";
inline constexpr const char* status_fg = "#516178";
inline constexpr const char* button_bg = "#ffffff";
inline constexpr const char* button_fg = "#17243a";
inline constexpr const char* heading = "#17243a";
inline constexpr const char* section_title = "#27384f";
inline constexpr const char* hint = "#7a8799";
inline constexpr const char* browser_line = "#68778e";
// Command buttons, each in its own colour.
inline constexpr const char* taskbar_button = "#087fb8";
inline constexpr const char* quick_launch_button = "#12ba79";
inline constexpr const char* launch_selected_button = "#6755e7";
inline constexpr const char* update_button_bg = "#e5f1fb";
inline constexpr const char* update_button_fg = "#1769aa";
inline constexpr const char* delete_button = "#ef5a5a";
inline constexpr const char* international_site_button = "#7b3fe4";
inline constexpr const char* domestic_site_button = "#078dcc";
// The scheduler page.
inline constexpr const char* log = "#4f6f8d";
inline constexpr const char* log_error = "#c93636";
// The workbench and its project pages.
inline constexpr const char* blue_card_border = "#cfe0f1";
inline constexpr const char* workbench_title = "#1269ad";
inline constexpr const char* workbench_hint = "#71879d";
inline constexpr const char* pale_blue = "#edf5fc";
inline constexpr const char* primary_blue = "#1678c8";
inline constexpr const char* danger_text = "#d44747";
inline constexpr const char* detail_status = "#587792";
}  // namespace colors

struct ChipColors {
  const char* background;
  const char* foreground;
};

// The scheduler's account chip: green when schedulable, amber when used up, grey when off.
constexpr ChipColors chip_colors(ChipTone tone) {
  switch (tone) {
    case ChipTone::available:
      return {"#e3f5ec", "#16855d"};
    case ChipTone::used_up:
      return {"#fff2df", "#b16a00"};
    case ChipTone::disabled:
      break;
  }
  return {"#edf1f5", "#75879a"};
}

// The text colour of a group row by its runtime tone; null keeps the table's own colour.
constexpr const char* runtime_color(RuntimeTone tone) {
  switch (tone) {
    case RuntimeTone::failed:
      return "#d44747";
    case RuntimeTone::busy:
      return "#c46a08";
    case RuntimeTone::done:
      return "#16835b";
    case RuntimeTone::normal:
      break;
  }
  return nullptr;
}

constexpr const char* log_color(bool error) { return error ? colors::log_error : colors::log; }

}  // namespace tav::ui
