/*
 * Writes the Start-menu shortcut on Windows. It finds the user's Start-menu Programs folder from
 * APPDATA and creates its own subfolder there. It then runs the script from shortcut_script in a
 * hidden PowerShell process, named by quote_argument, and waits a bounded time. Missing APPDATA, a
 * build-tree program, a folder that cannot be created or a process that does not start all end
 * quietly. Only exceptions reach the diagnostics.
 */
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/paths.h"
#include "common/thread_name.h"
#include "desk/core/config.h"
#include "desk/ui/start_menu_shortcut.h"

namespace tav {

namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures the UTF-16 length; the second fills a buffer of exactly that
  // size.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument of a command line as the C runtime splits it: quoted, inner quotes and the
// backslashes before them escaped.
std::wstring quote_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t ch : arg) {
    if (ch == L'\\') {
      ++slashes;
      continue;
    }
    out.append(ch == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    if (ch == L'"') {
      out += L"\\\"";
    } else {
      out += ch;
    }
  }
  // Trailing backslashes are doubled so the closing quote stays a delimiter. Example: `C:\dir\`
  // becomes `"C:\dir\\"`.
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

void ensure_start_menu_shortcut(Diagnostics& diagnostics) {
  set_current_thread_name("tavrine-start-menu");
  try {
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    if (!appdata || !*appdata) return;
    // weakly_canonical resolves the path even where its tail does not exist, so the build-tree
    // check and the shortcut target see the same absolute path.
    const std::filesystem::path program = std::filesystem::weakly_canonical(executable_path());
    if (running_from_build_tree(program)) return;
    const std::filesystem::path folder = std::filesystem::path(appdata) / L"Microsoft" / L"Windows" / L"Start Menu" /
                                         L"Programs" / u8_path("Tavrine工作台");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    // The version is part of the file name, so each version writes its own link beside any earlier
    // ones.
    const std::filesystem::path link = folder / u8_path(std::string("Tavrine工作台 ") + APP_VERSION + ".lnk");
    std::wstring command =
        L"powershell.exe -NoProfile -NonInteractive -Command " + quote_argument(wide(shortcut_script(link, program)));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CREATE_NO_WINDOW keeps a console from flashing up. A failed start is not reported.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
      return;
    }
    // Waits at most 15 seconds and does not check for a timeout. Both handles are closed in every
    // case, which does not end the child process.
    WaitForSingleObject(process.hProcess, 15000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } catch (...) {
    // No entry in the Start menu is no reason to disturb the user.
    diagnostics.caught_current("Start-menu shortcut");
  }
}

}  // namespace tav
