// Local time texts as the records keep them: what format_local_time writes reads back to the same
// second; anything else is no time at all, not a neighbouring one.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/local_time.h"

namespace tav {
namespace {

constexpr const char* kFormat = "%Y-%m-%d %H:%M:%S";

TEST(LocalTime, WhatIsWrittenReadsBackAndNothingElseReads) {
  for (const char* text :
       {"2024-01-05 03:04:05", "2024-02-29 23:59:59", "2023-12-31 00:00:00", "2026-07-15 12:30:00"}) {
    SCOPED_TRACE(text);
    const auto t = parse_local_time(text);
    ASSERT_TRUE(t);
    EXPECT_EQ(format_local_time(*t, kFormat), text);
  }
  for (const char* text : {
           "2024-02-30 00:00:00",  // no such day: not 1 March
           "2023-02-29 12:00:00",  // not a leap year
           "2024-04-31 12:00:00",
           "2024-13-01 12:00:00",
           "2024-00-10 12:00:00",
           "2024-01-00 12:00:00",
           "2024-01-01 24:00:00",  // not the next day
           "2024-01-01 12:60:00",
           "2024-01-01 12:00:60",
           "2024-1-5 3:4:5",  // not the written widths
           "2024-01-05 3:04:05",
           "2024-01-05T03:04:05",
           " 2024-01-05 03:04:05",
           "2024-01-05 03:04:05 ",
           "2024-01-05 03:04:0x",
           "+024-01-05 03:04:05",
           "2024-01-05",
           "",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_local_time(text));
  }
}

}  // namespace
}  // namespace tav
