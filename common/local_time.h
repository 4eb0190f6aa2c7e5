#pragma once
#include <ctime>
#include <string>

namespace tav {
// Broken-down local time of an epoch second count.
std::tm local_tm(std::time_t t);
// strftime of the local time.
std::string format_local_time(std::time_t t, const char* format);
}  // namespace tav
