#include "common/local_time.h"

namespace tav {
std::string format_local_time(std::time_t t, const char* format) {
  const std::tm tm = local_tm(t);
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}
}  // namespace tav
