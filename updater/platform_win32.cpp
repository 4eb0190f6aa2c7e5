// windows.h first: the headers below build on its definitions.
#include <windows.h>

#include <shellapi.h>

#include "common/paths.h"
#include "common/text.h"
#include "updater/installer.h"
#include "updater/platform.h"

namespace tav::updater {

void wait_for_process(long pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return;  // already ended, or access refused
  const DWORD result = WaitForSingleObject(process, static_cast<DWORD>(timeout.count()));
  CloseHandle(process);
  if (result == WAIT_TIMEOUT) throw UpdaterError("等待主程序退出超时");
}

// The narrow argv of a Windows program is in the ANSI code page; paths need the wide one.
std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return out;
  for (int i = 1; i < count; ++i) {
    out.push_back(from_utf16(reinterpret_cast<const char16_t*>(wide[i])));
  }
  LocalFree(wide);
  return out;
}

bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return casefold(path_text(a)) == casefold(path_text(b));
}

}  // namespace tav::updater
