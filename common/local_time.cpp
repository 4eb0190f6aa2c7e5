/*
 * Converts between epoch seconds and local "YYYY-MM-DD HH:MM:SS" texts and counts days back from
 * "YYYY-MM-DD" dates. parse_local_time accepts only the fixed layout, checks the calendar with
 * std::chrono and then leaves daylight saving to mktime. date_days_before steps through sys_days,
 * so month and year borrows come from chrono.
 */
#include "common/local_time.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace tav {
std::string format_local_time(std::time_t t, const char* format) {
  const std::tm tm = local_tm(t);
  char buffer[128];
  // strftime returns 0 when the result would not fit in 128 bytes, so an overlong format gives ""
  // rather than a cut text.
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

namespace {

// The number of `count` digits at `text[at]`, or -1.
int digits(const std::string& text, std::size_t at, std::size_t count) {
  // The caller keeps at + count within the text; parse_local_time checks the length of 19 first.
  // Example: "02" at 5 gives 2, "0a" gives -1.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::time_t> parse_local_time(const std::string& text) {
  // Only what format_local_time writes: fixed widths, a real calendar day, no carry into the next
  // field ("2024-02-30" is not 1 March).
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies; in a repeated hour the library picks
  // the offset.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime returns -1 for a time it cannot represent.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

bool is_date_text(const std::string& text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::string date_days_before(const std::string& date, int days) {
  // The layout is checked first, so stoi below always sees digits and cannot throw.
  if (!is_date_text(date)) return {};
  using namespace std::chrono;
  const year_month_day day{year{std::stoi(date.substr(0, 4))},
                           month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                           std::chrono::day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
  // Rejects days that is_date_text lets through, such as "2024-02-30".
  if (!day.ok()) return {};
  // Example: "2024-03-01" with days 1 gives "2024-02-29"; a negative count moves forward.
  const year_month_day before{sys_days{day} - std::chrono::days{days}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(before.year()),
                static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
  return text;
}
}  // namespace tav
