/*
 * Reads the system clock as fractional seconds and formats it in local time.
 */
#include "desk/core/system_clock.h"

#include <chrono>

#include "common/local_time.h"

namespace tav {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string SystemClock::local_time_text() const {
  // Truncates to whole seconds, so the fraction is dropped from the text.
  return format_local_time(static_cast<std::time_t>(now()), "%Y-%m-%d %H:%M:%S");
}

}  // namespace tav
