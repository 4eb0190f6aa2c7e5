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
// True for a date text "YYYY-MM-DD" (digits and dashes in place; the day itself is not checked).
bool is_date_text(const std::string& text);
// "YYYY-MM-DD" of the day `days` before `date`; "" when `date` is not such a text.
std::string date_days_before(const std::string& date, int days);
}  // namespace tav
