#include <windows.h>

#include "common/text.h"
#include "common/thread_name.h"

namespace tav {

void set_current_thread_name(const std::string& name) {
  const std::u16string wide = to_utf16(name);
  SetThreadDescription(GetCurrentThread(), reinterpret_cast<const wchar_t*>(wide.c_str()));
}

}  // namespace tav
