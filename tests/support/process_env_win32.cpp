/*
 * Windows side of process_env.h: environment changes go through the UTF-16 API, and an ended
 * process id comes from a short cmd.exe run.
 */
#include <windows.h>

#include "common/paths.h"
#include "common/text.h"
#include "tests/support/process_env.h"

namespace tav::testing {

namespace {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  const std::u16string wname = to_utf16(name);
  const std::u16string wvalue = value ? to_utf16(*value) : std::u16string();
  // A null value deletes the variable. So an empty optional removes it, while an empty string sets
  // it to empty text.
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wname.c_str()),
                          value ? reinterpret_cast<const wchar_t*>(wvalue.c_str()) : nullptr);
}

}  // namespace

long ended_process_id() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  wchar_t line[] = L"cmd.exe /c exit 0";
  // If the process cannot be created, 0 is returned.
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) return 0;
  WaitForSingleObject(pi.hProcess, INFINITE);
  const long pid = static_cast<long>(pi.dwProcessId);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);  // with the last handle closed the id is free again
  return pid;
}

bool folder_modes_enforced() { return false; }

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(env_var(name_.c_str())) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

}  // namespace tav::testing
