/*
 * Describes the running system from uname as kernel name, release and machine, or "POSIX" when
 * uname fails.
 */
#include <sys/utsname.h>

#include "common/system_info.h"

namespace tav {

std::string system_description() {
  utsname name{};
  if (::uname(&name) != 0) return "POSIX";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

}  // namespace tav
