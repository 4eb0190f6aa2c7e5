#pragma once
// The program's own Start-menu entry, written on every start on Windows (a no-op elsewhere).
#include <filesystem>
#include <string>

#include "common/diagnostics.h"

namespace tav {

// `ensure_start_menu_shortcut`: runs on its own thread; a failure bothers nobody but is noted in
// `diagnostics`.
void ensure_start_menu_shortcut(Diagnostics& diagnostics);

// `powershell_quote`: the text as a single-quoted PowerShell literal, inner quotes doubled.
std::string powershell_quote(const std::string& text);

// The one-line script that writes the shortcut `link` to `target` (paths as UTF-8).
std::string shortcut_script(const std::filesystem::path& link, const std::filesystem::path& target);

// A program that runs from a build folder (a CMakeCache.txt beside or above it) writes no entry.
bool running_from_build_tree(const std::filesystem::path& program);

}  // namespace tav
