#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"

namespace tav {

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::string program_file_name(const std::string& stem) { return stem + ".exe"; }

void SystemProcessSpawner::spawn(const SpawnRequest& request) {
  if (request.argv.empty()) throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "empty command");
  std::string narrow_line;
  try {
    narrow_line = windows_command_line(request.argv);
  } catch (const std::invalid_argument& e) {
    throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), e.what());
  }
  std::u16string line = to_utf16(narrow_line);
  std::wstring wline(line.begin(), line.end());
  std::u16string app = to_utf16(request.argv[0]);
  std::wstring wapp(app.begin(), app.end());
  std::wstring wdir;
  if (!request.working_dir.empty()) {
    std::u16string d = to_utf16(request.working_dir);
    wdir.assign(d.begin(), d.end());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  flags |= request.hide_window ? CREATE_NO_WINDOW : DETACHED_PROCESS;
  if (!CreateProcessW(wapp.c_str(), wline.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      wdir.empty() ? nullptr : wdir.c_str(), &si, &pi)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), request.argv[0]);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace tav
