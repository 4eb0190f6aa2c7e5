/*
 * Checks how ProjectAssigner picks accounts for a project's groups under each assignment mode,
 * with a start account, manual mappings and fallbacks from the request to the project. The fixture
 * writes accounts, quota settings and videos straight into a ProjectContext through RecordSeam.
 * The helpers reduce each result either to the mode, a colon and the chosen names in group order,
 * or to the refusal's message. Group i is named Gi and has folder /p/Gi, and manual mappings can
 * key on either.
 */
#include <gtest/gtest.h>

#include <functional>

#include "desk/accounts/account_registry.h"
#include "desk/core/user_error.h"
#include "desk/projects/assignment.h"
#include "tests/unit/projects/project_test_support.h"

namespace tav {
namespace {

using testing::ProjectContext;

using testing::error_of;

struct AssignmentTest : ::testing::Test {
  ProjectContext pc;
  AccountRegistry& registry = pc.accounts;
  ProjectAssigner assigner{registry};

  // An account named `name` (id "acc_{name}") with `remaining` of its limit left today.
  void account(const std::string& name, long long remaining, bool enabled = true) {
    const std::string id = "acc_" + name;
    testing::RecordSeam::accounts(pc.accounts)
        .push_back({{"id", id}, {"name", name}, {"created_at", "2026-01-01 00:00:00"}});
    // The limit is set one above `remaining`, and the videos below are charged against it.
    testing::RecordSeam::scheduler_settings(pc.scheduler_settings)["quotas"][id] = {{"limit", remaining + 1},
                                                                                    {"enabled", enabled}};
    testing::RecordSeam::videos(pc.videos).push_back(
        {{"id", "v_" + id}, {"account_id", id}, {"created_at", "2026-03-05 08:00:00"}});
    // This video is a second before the other one's day, so the two fall on different days;
    // results such as A with 1 left taking a single turn show that only one of them is charged.
    testing::RecordSeam::videos(pc.videos).push_back(
        {{"id", "old_" + id}, {"account_id", id}, {"created_at", "2026-03-04 23:59:59"}});
  }

  static Json groups(int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
      list.push_back({{"group", "G" + std::to_string(i)}, {"folder", "/p/G" + std::to_string(i)}});
    }
    return list;
  }

  // The names of the accounts that take the groups, or the refusal.
  std::string assign(int group_count, const Json& request, const Json* project = nullptr) {
    return assign_groups(groups(group_count), request, project);
  }
  std::string assign_groups(const Json& list, const Json& request, const Json* project = nullptr) {
    try {
      const ProjectAssignment a = assigner.assign(list, assignment_choice(request), project);
      std::string names = a.mode + ":";
      // Names are joined with no separator, which is why the tests use one-letter names.
      for (const Json& account : a.accounts) names += account["name"].get<std::string>();
      return names;
    } catch (const UserError& e) {
      return e.what();
    }
  }
  std::string candidates(const Json& selectors, const std::string& start, bool rotate) {
    std::string names;
    for (const Json& a : assigner.assignment_accounts(selector_texts(selectors), start, rotate)) names += a["name"].get<std::string>();
    return names;
  }
};

TEST_F(AssignmentTest, SequentialTakesTheFirstAccountsWithQuota) {
  for (auto [name, left] : {std::pair{"A", 2}, {"B", 0}, {"C", 1}, {"D", 5}}) account(name, left);
  // B has 0 left, so sequential skips it and takes A, C and D in registry order.
  EXPECT_EQ(assign(3, {{"assignment_mode", "sequential"}}), "sequential:ACD");
  EXPECT_EQ(assign(4, {{"assignment_mode", "sequential"}}), "项目有 4 组，但顺序一对一只有 3 个可用账号");
  // Only the listed accounts count, and B among them still has nothing left.
  EXPECT_EQ(assign(3, {{"accounts", {"A", "B", "D"}}}), "项目有 3 组，但顺序一对一只有 2 个可用账号");
  // A mode outside the table assigns like sequential and is echoed; blanks around a mode are
  // part of the text, so " manual " is outside the table too, and so is a blank text.
  EXPECT_EQ(assign(2, {{"assignment_mode", "随便"}}), "随便:AC");
  EXPECT_EQ(assign(2, {{"assignment_mode", " manual "}}), " manual :AC");
  EXPECT_EQ(assign(2, {{"assignment_mode", "round_robin\n"}}), "round_robin\n:AC");
  const Json manual_project{{"assignment_mode", "manual"}};
  // A blank but non-empty request mode is kept as given rather than falling back to the project's
  // manual mode, unlike the empty text further below.
  EXPECT_EQ(assign(2, {{"assignment_mode", " "}}, &manual_project), " :AC");
}

TEST_F(AssignmentTest, RoundRobinTakesTurnsSkippingEmptyAccounts) {
  for (auto [name, left] : {std::pair{"A", 1}, {"B", 2}, {"C", 0}}) account(name, left);
  const Json request{{"assignment_mode", "round_robin"}};
  // A is spent after one turn, so the turns go on with B alone; C never has quota.
  EXPECT_EQ(assign(3, request), "round_robin:ABB");
  // The three units of quota in total cannot cover four groups.
  EXPECT_EQ(assign(4, request), "循环轮询账号的今日剩余额度不足");
}

TEST_F(AssignmentTest, QuotaSmartTakesTheMostQuotaEarliestOnTies) {
  for (auto [name, left] : {std::pair{"A", 2}, {"B", 3}, {"C", 3}}) account(name, left);
  const Json request{{"assignment_mode", "quota_smart"}};
  // Each group goes to the account with the most left: B and C tie at 3 and B is earlier; then C
  // with 3; then all three tie at 2 and A is earliest; then B.
  EXPECT_EQ(assign(4, request), "quota_smart:BCAB");
  // Eight groups use up all eight units.
  EXPECT_EQ(assign(8, request), "quota_smart:BCABCABC");
  EXPECT_EQ(assign(9, request), "所有已选账号的今日剩余额度不足");
}

TEST_F(AssignmentTest, StartAccountRotatesOrCutsTheCandidates) {
  for (const char* name : {"A", "B", "C", "D", "X"}) account(name, 1);
  const Json pool{"A", "B", "C", "D"};
  // With rotation the start account leads and the accounts before it wrap to the end.
  EXPECT_EQ(candidates(pool, "C", true), "CDAB");
  // The start account may be given by id, and without rotation the accounts before it are cut.
  EXPECT_EQ(candidates(pool, "acc_C", false), "CD");
  // A start account outside the selectors is put in front of them, whether rotating or not.
  EXPECT_EQ(candidates(pool, "X", true), "XABCD");
  EXPECT_EQ(candidates(pool, "X", false), "XABCD");
  // Repeats are dropped, whether an account is named again by name or by id.
  EXPECT_EQ(candidates(Json{"A", "B", "A", "acc_B"}, "", false), "AB");
  EXPECT_EQ(assign(4, {{"assignment_mode", "round_robin"}, {"accounts", pool}, {"start_account", "C"}}),
            "round_robin:CDAB");
  EXPECT_EQ(assign(2, {{"accounts", pool}, {"start_account", "C"}}), "sequential:CD");
  EXPECT_EQ(assign(3, {{"accounts", pool}, {"start_account", "C"}}), "项目有 3 组，但顺序一对一只有 2 个可用账号");
  // An unknown start account is refused by name.
  EXPECT_EQ(assign(1, {{"accounts", pool}, {"start_account", "Z"}}), "没有找到账号：Z");
}

TEST_F(AssignmentTest, ManualFollowsTheMappings) {
  for (auto [name, left] : {std::pair{"A", 1}, {"B", 2}, {"Q", 5}}) account(name, left);
  const Json pool{"A", "B"};
  const Json request{{"assignment_mode", "manual"}, {"accounts", pool}};
  auto with = [&](const Json& mappings) {
    Json r = request;
    r["account_mappings"] = mappings;
    return r;
  };
  // The folder's mapping wins over the name's; an empty value counts as none.
  EXPECT_EQ(assign(2, with({{"/p/G1", "B"}, {"G1", "A"}, {"/p/G2", ""}, {"G2", "acc_B"}})), "manual:BB");
  // Every group needs a mapping, and G2 has none.
  EXPECT_EQ(assign(2, with({{"G1", "A"}})), "G2 尚未手动选择账号");
  // Q exists but is outside the selected accounts.
  EXPECT_EQ(assign(1, with({{"G1", "Q"}})), "G1 选择的账号不在本项目账号范围内");
  // Mappings may repeat an account only within its quota, and A has 1 left.
  EXPECT_EQ(assign(2, with({{"G1", "A"}, {"G2", "A"}})), "A 的今日剩余额度不足");
  EXPECT_EQ(assign(1, with({{"G1", "nobody"}})), "没有找到账号：nobody");
}

TEST_F(AssignmentTest, RequestAndProjectFallbacks) {
  account("A", 1);
  account("B", 1);
  account("Off", 3, false);
  const Json project{
      {"assignment_mode", "manual"}, {"account_pool", {"B", "Off"}}, {"account_mappings", {{"G1", "Off"}}}};
  // Empty `accounts` falls back to the pool; a disabled account named there stays a candidate.
  EXPECT_EQ(assign(1, {{"accounts", Json::array()}}, &project), "manual:Off");
  // An empty mapping object in the request does not fall back to the project's.
  EXPECT_EQ(assign(1, {{"account_mappings", Json::object()}}, &project), "G1 尚未手动选择账号");
  // The request's mode wins; without selectors the disabled account is no candidate.
  EXPECT_EQ(assign(3, {{"assignment_mode", "round_robin"}, {"accounts", "not a list"}}),
            "循环轮询账号的今日剩余额度不足");
  EXPECT_EQ(assign(1, {{"assignment_mode", ""}}, &project), "manual:Off") << "an empty text falls back";
  EXPECT_EQ(assign(1, {{"accounts", {""}}}), "缺少账号名称或账号 ID");

  // A context with no accounts refuses even a default choice.
  ProjectContext empty;
  ProjectAssigner nobody{empty.accounts};
  EXPECT_EQ(error_of([&] { nobody.assign(groups(1), AssignmentChoice{}, nullptr); }),
            "没有可用于该项目的账号");
}

}  // namespace
}  // namespace tav
