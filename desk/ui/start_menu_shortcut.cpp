/*
 * Builds the PowerShell one-liner that writes the Start-menu shortcut, and tells whether the
 * program runs from a CMake build folder. The Windows code runs the script only when that check is
 * false. Example for the quoting: `it's` becomes `'it''s'`.
 */
#include "desk/ui/start_menu_shortcut.h"

#include <system_error>

#include "common/paths.h"

namespace tav {

std::string powershell_quote(const std::string& text) {
  std::string out = "'";
  for (const char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}

// Every value goes through powershell_quote. The icon is the executable's first icon (index 0),
// and the working directory is the program's own folder.
std::string shortcut_script(const std::filesystem::path& link, const std::filesystem::path& target) {
  const std::string exe = path_text(target);
  return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + powershell_quote(path_text(link)) +
         ");$s.TargetPath=" + powershell_quote(exe) +
         ";$s.WorkingDirectory=" + powershell_quote(path_text(target.parent_path())) +
         ";$s.IconLocation=" + powershell_quote(exe + ",0") +
         ";$s.Description=" + powershell_quote("Tavrine工作台 - 豆包多账号任务调度") + ";$s.Save()";
}

// The error_code overload makes an unreadable or missing folder count as "not found" instead of
// throwing. Both probes share it.
bool running_from_build_tree(const std::filesystem::path& program) {
  std::error_code ec;
  const std::filesystem::path dir = program.parent_path();
  return std::filesystem::exists(dir / "CMakeCache.txt", ec) ||
         std::filesystem::exists(dir.parent_path() / "CMakeCache.txt", ec);
}

}  // namespace tav
