#pragma once
#include <ctime>
#include <optional>
#include <string>

namespace tav {
// Broken-down local time of an epoch second count.
std::tm local_tm(std::time_t t);
// strftime of the local time.
std::string format_local_time(std::time_t t, const char* format);
// Epoch seconds of a local time text "%Y-%m-%d %H:%M:%S"; nothing when the text has another form.
std::optional<std::time_t> parse_local_time(const std::string& text);
}  // namespace tav
