/*
 * Measures how late timer turns run. due_in is called when a turn is armed and returns its due
 * time, and fired is called with that time when the turn runs; the difference lands in a
 * histogram, along with the turn count, the maximum and the mean. take hands the figures over and
 * resets them, and to_json lists all eleven buckets even when they are empty. PumpLatenessLog
 * gathers named pumps and appends one JSON line per write, holding what each pump collected since
 * the previous write.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk/core/pump_lateness.h"
#include "tests/support/manual_loop.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using testing::ManualClock;

// Lateness is the run time minus the armed time, floored at zero. For example, 3 ms lands in 2-5,
// 29 in 20-30, 31 in 30-50, 499 in 200-500 and 501 in 500+.
TEST(PumpLateness, EachTurnLandsInTheBucketOfItsLateness) {
  struct Case {
    std::int64_t armed_ms;  // the turn was due this long after arming
    std::int64_t ran_ms;    // and ran this long after arming
    const char* bucket;
  };
  const std::vector<Case> cases = {
      {100, 100, "0-1"},   {100, 60, "0-1"} /* early counts as on time */,
      {100, 103, "2-5"},   {100, 129, "20-30"},
      {100, 131, "30-50"}, {250, 749, "200-500"},
      {250, 751, "500+"},  {0, 3000, "500+"},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    PumpLateness pump(clock);
    const double due = pump.due_in(c.armed_ms);
    clock.advance_ms(c.ran_ms);
    pump.fired(due);
    const Json out = PumpLateness::to_json(pump.figures());
    EXPECT_EQ(out["turns"], 1);
    long long total = 0;
    for (const auto& [name, count] : out["histogram"].items()) {
      total += count.get<long long>();
      EXPECT_EQ(count, name == c.bucket ? 1 : 0) << c.armed_ms << "/" << c.ran_ms << " in " << name;
    }
    EXPECT_EQ(total, 1);
    EXPECT_NEAR(out["max_ms"].get<double>(), std::max<std::int64_t>(0, c.ran_ms - c.armed_ms), 0.01);
  }
}

TEST(PumpLateness, TakeHandsOverTheCountsAndStartsAfresh) {
  ManualClock clock;
  PumpLateness pump(clock);
  // Turns run 0, 10 and 35 ms late, which gives a mean of 15 and a maximum of 35.
  for (std::int64_t late : {0, 10, 35}) {
    const double due = pump.due_in(100);
    clock.advance_ms(100 + late);
    pump.fired(due);
  }
  const auto taken = pump.take();
  EXPECT_EQ(taken.turns, 3u);
  EXPECT_NEAR(taken.max_ms, 35.0, 0.01);
  EXPECT_NEAR(PumpLateness::to_json(taken)["mean_ms"].get<double>(), 15.0, 0.01);
  EXPECT_EQ(pump.figures().turns, 0u);
  EXPECT_EQ(pump.figures().max_ms, 0.0);
  const Json names = PumpLateness::to_json(pump.figures())["histogram"];
  std::vector<std::string> keys;
  for (const auto& [name, count] : names.items()) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"0-1", "1-2", "2-5", "5-10", "10-20", "20-30", "30-50", "50-100", "100-200",
                                            "200-500", "500+"}));
}

TEST(PumpLateness, LogAppendsOneLinePerWriteWithTheCountsSinceTheLast) {
  testing::TempDir dir;
  ManualClock clock;
  PumpLateness a(clock);
  PumpLateness b(clock);
  PumpLatenessLog log(clock, dir / "lateness.jsonl");
  log.add("a", a);
  log.add("b", b);
  const double due = a.due_in(0);
  clock.advance_ms(12);
  a.fired(due);
  ASSERT_TRUE(log.write());
  clock.advance_ms(1000);
  ASSERT_TRUE(log.write());
  const std::string text = testing::read_file(dir / "lateness.jsonl");
  const auto cut = text.find('\n');
  ASSERT_NE(cut, std::string::npos);
  const Json first = Json::parse(text.substr(0, cut));
  const Json second = Json::parse(text.substr(cut + 1));
  EXPECT_EQ(first["pumps"]["a"]["turns"], 1);
  EXPECT_EQ(first["pumps"]["a"]["histogram"]["10-20"], 1);
  EXPECT_EQ(first["pumps"]["b"]["turns"], 0);
  EXPECT_EQ(second["pumps"]["a"]["turns"], 0) << "counted once";
  EXPECT_NEAR(second["time"].get<double>() - first["time"].get<double>(), 1.0, 1e-6);
  EXPECT_EQ(text.back(), '\n');

  PumpLatenessLog nowhere(clock, dir / "missing folder" / "lateness.jsonl");
  nowhere.add("a", a);
  EXPECT_FALSE(nowhere.write());
}

}  // namespace
}  // namespace tav
