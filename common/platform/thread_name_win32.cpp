#include <windows.h>

#include "common/text.h"
#include "common/thread_name.h"

namespace tav {

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later export SetThreadDescription from kernel32, but MinGW's headers do not
// declare it and older systems lack it: look it up once at run time, and name nothing without it.
SetThreadDescriptionFn set_thread_description() {
  static const SetThreadDescriptionFn fn = [] {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return SetThreadDescriptionFn{};
    // Through void(*)(), the generic function pointer type that the cast warnings accept.
    return reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetThreadDescription")));
  }();
  return fn;
}

}  // namespace

void set_current_thread_name(const std::string& name) {
  const SetThreadDescriptionFn fn = set_thread_description();
  if (fn == nullptr) return;
  const std::u16string wide = to_utf16(name);
  fn(GetCurrentThread(), reinterpret_cast<const wchar_t*>(wide.c_str()));
}

}  // namespace tav
