/*
 * Exercises the scheduler's pure helpers without starting an App. It covers round-robin assignment
 * of tasks to accounts by remaining quota, the numbered plan lines, and the cleaning of task lists
 * from JSON or text. It also covers right trimming, the http scheme check, and reading and merging
 * the stored settings object.
 */
#include <gtest/gtest.h>

#include "desk/scheduler/quota_plan.h"
#include "desk/scheduler/scheduler_settings.h"

namespace tav {
namespace {

// One row of the planning table: each candidate is an account name with its remaining quota, and
// expected names the account of each assigned pair in order.
struct PlanCase {
  const char* name;
  std::vector<std::pair<std::string, long long>> candidates;  // account name, remaining
  int tasks;
  std::vector<std::string> expected;  // account per assigned task
};

TEST(QuotaPlan, RoundRobinByRemainingQuota) {
  // Worked case "leftovers stay unassigned": A has 2 and B has 1, so the first round gives A t1
  // and B t2. B is then spent, so the second round gives A t3. Nobody is left, and t4 and t5 get
  // no account.
  const std::vector<PlanCase> cases = {
      {"one then the larger quota", {{"A", 1}, {"B", 5}}, 3, {"A", "B", "B"}},
      {"leftovers stay unassigned", {{"A", 2}, {"B", 1}}, 5, {"A", "B", "A"}},
      {"turns in account order", {{"A", 2}, {"B", 2}, {"C", 2}}, 5, {"A", "B", "C", "A", "B"}},
      {"no remaining quota never takes a task", {{"A", 0}, {"B", 2}}, 3, {"B", "B"}},
      {"no tasks", {{"A", 3}}, 0, {}},
      {"no candidates", {}, 2, {}},
  };
  for (const auto& c : cases) {
    std::vector<PlanCandidate> candidates;
    for (const auto& [name, remaining] : c.candidates)
      candidates.push_back({Json{{"id", name}, {"name", name}}, remaining});
    std::vector<std::string> tasks;
    // Tasks are named t1..tN so the check below can see that pair i carries task i.
    for (int i = 1; i <= c.tasks; ++i) tasks.push_back("t" + std::to_string(i));
    const auto pairs = run_quota_plan(candidates, tasks);
    std::vector<std::string> accounts;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      accounts.push_back(account_name(pairs[i].account));
      // Tasks are handed out in input order, so unassigned tasks can only be the last ones.
      EXPECT_EQ(pairs[i].task, tasks[i]) << c.name << ": tasks keep their order";
    }
    EXPECT_EQ(accounts, c.expected) << c.name;
  }
}

TEST(QuotaPlan, PlanLinesStopAtThirty) {
  std::vector<PlanPair> pairs;
  // Forty pairs, all for account A, to cross the thirty-line cap.
  for (int i = 1; i <= 40; ++i) pairs.push_back({Json{{"name", "A"}}, "t" + std::to_string(i)});
  const auto lines = plan_lines(pairs);
  // Only thirty lines come back for forty pairs; numbering starts at 1 and each line reads "n.
  // account ← task".
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "1. A ← t1");
  EXPECT_EQ(lines.back(), "30. A ← t30");
}

TEST(TaskLists, CleaningOfEveryForm) {
  using V = std::vector<std::string>;
  // Text input is split into lines, each line is trimmed, and blank lines are dropped.
  EXPECT_EQ(tasks_from_json("a\nb\n\n  c  "), (V{"a", "b", "c"}));
  // "\r\n", a lone "\r" and "\n" all end a line.
  EXPECT_EQ(tasks_from_json("a\r\nb\rc\n"), (V{"a", "b", "c"}));
  // In an array, strings are trimmed, blank strings and null are dropped, and other values become
  // text: true gives "True" and a nested array gives "[1]".
  EXPECT_EQ(tasks_from_json(Json::array({" x ", "", "   ", 7, 2.5, true, nullptr, Json::array({1})})),
            (V{"x", "7", "2.5", "True", "[1]"}));
  EXPECT_EQ(tasks_from_json(Json::array()), V{});
  // A number, an object or null yields no tasks at all.
  EXPECT_EQ(tasks_from_json(42), V{});
  EXPECT_EQ(tasks_from_json(Json{{"a", 1}}), V{});
  EXPECT_EQ(tasks_from_json(nullptr), V{});
  // U+3000, the ideographic space, is treated as white space when trimming.
  EXPECT_EQ(tasks_from_text("\u3000全角空格\u3000\n"), V{"全角空格"});
}

TEST(TaskLists, TrailingWhiteSpaceOnlyOnTheRight) {
  // Only the right end is trimmed; the leading spaces and inner line breaks stay.
  EXPECT_EQ(trim_right("  a\n b \n\n\t "), "  a\n b");
  EXPECT_EQ(trim_right(" \n "), "");
  EXPECT_EQ(trim_right("任务\u3000"), "任务");
}

TEST(TaskLists, HttpSchemes) {
  EXPECT_TRUE(has_http_scheme("http://x"));
  EXPECT_TRUE(has_http_scheme("https://x"));
  EXPECT_FALSE(has_http_scheme("ftp://x"));
  // The scheme match is case-sensitive and must start at the first character.
  EXPECT_FALSE(has_http_scheme("HTTP://x"));
  EXPECT_FALSE(has_http_scheme(" https://x"));
  EXPECT_FALSE(has_http_scheme("www.example.com"));
}

TEST(SchedulerSettingsFile, DefaultsAndMerge) {
  // An empty object gives concurrency 1, auto_assign on and empty strings.
  const auto empty = read_scheduler_settings(Json::object());
  EXPECT_EQ(empty.concurrency, 1);
  EXPECT_TRUE(empty.auto_assign);
  EXPECT_EQ(empty.target_page, "");
  EXPECT_EQ(empty.tasks, "");
  // A stored 0 is read as 1, and the text "4" is read as the number 4.
  EXPECT_EQ(read_scheduler_settings(Json{{"concurrency", 0}}).concurrency, 1);
  EXPECT_EQ(read_scheduler_settings(Json{{"concurrency", "4"}}).concurrency, 4);
  EXPECT_FALSE(read_scheduler_settings(Json{{"auto_assign", false}}).auto_assign);

  Json stored = Json{{"quotas", Json{{"acc_1", Json{{"limit", 2}}}}}, {"last_control_run", "then"}, {"extra", 1}};
  // Members named in the update are written; members not named, such as quotas and extra, are left
  // as they were.
  merge_scheduler_settings(stored, Json{{"tasks", "a"}, {"concurrency", 3}});
  // The comparison is order-sensitive, so new members must be appended after the existing ones.
  EXPECT_EQ(stored, (Json{{"quotas", Json{{"acc_1", Json{{"limit", 2}}}}},
                          {"last_control_run", "then"},
                          {"extra", 1},
                          {"tasks", "a"},
                          {"concurrency", 3}}));
  // A stored value that is not an object is replaced by an object holding the update plus an empty
  // quotas object.
  Json broken = Json::array();
  merge_scheduler_settings(broken, Json{{"tasks", "a"}});
  EXPECT_EQ(broken, (Json{{"tasks", "a"}, {"quotas", Json::object()}}));
}

}  // namespace
}  // namespace tav
