/*
 * Describes the running Windows version as major.minor.build, taking it from RtlGetVersion looked
 * up in ntdll at run time, and falls back to plain "Windows" when the lookup or call fails.
 */
#include <windows.h>

#include <string>

#include "common/system_info.h"

namespace tav {

namespace {
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
}  // namespace

std::string system_description() {
  // GetVersionEx answers what the manifest claims; ntdll tells the real version.
  OSVERSIONINFOW info{};
  // The size must be set before the call so the function knows which structure it fills.
  info.dwOSVersionInfoSize = sizeof info;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get_version =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  // RtlGetVersion returns 0 on success; any other status gives the bare fallback.
  if (get_version == nullptr || get_version(&info) != 0) return "Windows";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

}  // namespace tav
