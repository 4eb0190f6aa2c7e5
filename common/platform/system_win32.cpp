// windows.h first: the headers below build on its definitions.
#include <windows.h>

#include <shlobj.h>

#include <vector>

#include "common/paths.h"
#include "common/text.h"

namespace tav {

namespace fs = std::filesystem;

std::optional<std::string> env_var(const char* name) {
  const std::u16string wname = to_utf16(name);
  const auto* wn = reinterpret_cast<const wchar_t*>(wname.c_str());
  // Asked with no buffer, the call returns the size needed including the terminating null, or 0
  // when the variable is missing; a set but empty variable needs 1.
  DWORD needed = GetEnvironmentVariableW(wn, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  DWORD got = GetEnvironmentVariableW(wn, value.data(), needed);
  // The second call returns the length without the null, so the resize drops the terminator.
  value.resize(got);
  return from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
}

fs::path home_dir() {
  // Only USERPROFILE is consulted; unset or empty falls back to the working directory.
  if (auto profile = env_var("USERPROFILE"); profile && !profile->empty()) return u8_path(*profile);
  return fs::current_path();
}

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the path was cut, so the buffer doubles and the call
    // repeats, e.g. 260 then 520 characters.
    DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got < buffer.size()) {
      buffer.resize(got);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Files under the user's profile already inherit an owner-only ACL.
void restrict_to_owner(const fs::path&) {}

}  // namespace tav

#include "common/local_time.h"

namespace tav {
std::tm local_tm(std::time_t t) {
  std::tm tm{};
  // localtime_s takes the destination first, the reverse of localtime_r, and also fills the
  // caller's own tm.
  localtime_s(&tm, &t);
  return tm;
}
}  // namespace tav
