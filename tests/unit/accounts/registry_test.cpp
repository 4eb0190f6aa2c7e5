/*
 * Tests the account registry of a started app whose clock is fixed to one local time: default
 * names, creation, lookup, rename, deletion, quotas and daily video counts. The fixture's
 * accessors return references to the registry's in-memory records through the seams, so a test can
 * overwrite accounts, videos or scheduler settings before calling the registry. `stored_accounts`
 * reads accounts.json back from disk to check what was persisted. Refusals are checked through
 * `error_of`, which turns a `UserError` into its message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "common/json_store.h"
#include "desk/core/user_error.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before `start()`, so every `created_at` written and every "today" computed
    // below uses this fixed local time.
    fx.clock.set_local("2026-03-05 10:20:30");
    fx.start();
  }
  AccountRegistry& registry() { return testing::AppSeam::accounts(*fx.app); }
  WorkbenchState& state() { return fx.app->state(); }
  // A reference into the registry's own records; tests assign to it to arrange accounts directly.
  Json& accounts() { return testing::RecordSeam::accounts(registry()); }
  Json& videos() { return testing::RecordSeam::videos(testing::AppSeam::videos(*fx.app)); }
  Json& scheduler_settings() {
    return testing::RecordSeam::scheduler_settings(testing::AppSeam::scheduler_settings(*fx.app));
  }
  // Ids are numbered by position: acc_1, acc_2 and so on.
  void set_names(const std::vector<std::string>& names) {
    accounts() = Json::array();
    int n = 0;
    for (const auto& name : names) {
      accounts().push_back({{"id", "acc_" + std::to_string(++n)}, {"name", name}});
    }
  }
  // Only `UserError` is caught; any other exception propagates and fails the test. "<no error>"
  // cannot be mistaken for a real message.
  std::string error_of(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const UserError& e) {
      return e.what();
    }
    return "<no error>";
  }
  // Yields null when accounts.json does not exist.
  Json stored_accounts() { return read_json(fx.data_root() / "accounts.json", Json(nullptr)); }

  AppFixture fx;
};

// The first free number is used, padded to at least three digits: none taken gives 001, {001, 003}
// gives 002, and 001 through 999 all taken gives 1000 with four digits.
TEST_F(Registry, NextNameTakesFirstGapWithAtLeastThreeDigits) {
  EXPECT_EQ(registry().next_account_name(), "账号001");
  set_names({"账号001", "账号003"});
  EXPECT_EQ(registry().next_account_name(), "账号002");
  std::vector<std::string> all;
  for (int i = 1; i <= 999; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "账号%03d", i);
    all.push_back(buf);
  }
  set_names(all);
  EXPECT_EQ(registry().next_account_name(), "账号1000");
}

TEST_F(Registry, CreateTrimsStoresAndMakesProfile) {
  const Json made = registry().create_account("  主号 A  ");
  EXPECT_EQ(made["name"], "主号 A");
  EXPECT_EQ(made["created_at"], "2026-03-05 10:20:30");
  const std::string id = made["id"];
  // The id embeds the clock's current time in whole seconds, followed by eight lowercase hex
  // digits.
  const std::string seconds = std::to_string(static_cast<long long>(fx.clock.now()));
  EXPECT_TRUE(std::regex_match(id, std::regex("acc_" + seconds + "_[0-9a-f]{8}"))) << id;
  EXPECT_TRUE(fs::is_directory(fx.data_root() / "profiles" / id));
  // The file holds exactly the one new record, equal to what `create_account` returned.
  EXPECT_EQ(stored_accounts(), Json::array({made}));

  // Names compare exactly: a different letter case is another name.
  registry().create_account("ABC");
  EXPECT_NO_THROW(registry().create_account("abc"));
  EXPECT_EQ(accounts().size(), 3u);
}

TEST_F(Registry, CreateRefusesBlankAndDuplicateNamesWithoutChanges) {
  registry().create_account("one");
  const Json before = stored_accounts();
  // Tab and the ideographic space U+3000 are trimmed too, so a name made only of them counts as
  // blank.
  EXPECT_EQ(error_of([&] { registry().create_account(" \t\u3000"); }), "账号名称不能为空");
  // The name is trimmed before the duplicate check, so " one " collides with "one".
  EXPECT_EQ(error_of([&] { registry().create_account(" one "); }), "已存在同名账号");
  EXPECT_EQ(accounts().size(), 1u);
  EXPECT_EQ(stored_accounts(), before);
  // Only the first account's profile folder exists, so the refused creations made no folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(fx.data_root() / "profiles"), fs::directory_iterator()), 1);
}

TEST_F(Registry, FindByIdOrNameInRegistryOrder) {
  // The first record's name equals the second record's id, so a lookup of "acc_2" matches both
  // records.
  accounts() = Json::array({{{"id", "acc_1"}, {"name", "acc_2"}}, {{"id", "acc_2"}, {"name", "second"}}});
  EXPECT_EQ(registry().find_account("acc_2")["id"], "acc_1") << "first record whose id or name matches";
  // The query is trimmed before comparing.
  EXPECT_EQ(registry().find_account("  second ")["id"], "acc_2");
  EXPECT_EQ(registry().find_account(Json("acc_1"))["name"], "acc_2");

  EXPECT_EQ(error_of([&] { registry().find_account(""); }), "缺少账号名称或账号 ID");
  EXPECT_EQ(error_of([&] { registry().find_account(Json(nullptr)); }), "缺少账号名称或账号 ID");
  // A number is not rejected as missing; it is searched and reported by its text.
  EXPECT_EQ(error_of([&] { registry().find_account(Json(12)); }), "没有找到账号：12");
  EXPECT_EQ(error_of([&] { registry().find_account(" nobody "); }), "没有找到账号：nobody");
  // Names compare case-sensitively.
  EXPECT_EQ(error_of([&] { registry().find_account("SECOND"); }), "没有找到账号：SECOND");
}

TEST_F(Registry, RenameCarriesVideosAndRefusesDuplicates) {
  const std::string a = registry().create_account("甲")["id"];
  const std::string b = registry().create_account("乙")["id"];
  videos() = Json::array({{{"id", "v1"}, {"account_id", a}, {"account_name", "甲"}},
                          {{"id", "v2"}, {"account_id", b}, {"account_name", "乙"}}});

  // A blank new name is refused by returning false rather than by throwing.
  EXPECT_FALSE(registry().rename_account(a, "   "));
  EXPECT_EQ(registry().find_account(a)["name"], "甲");
  // This message ends with a full-width stop, unlike the duplicate message from `create_account`.
  EXPECT_EQ(error_of([&] { registry().rename_account(a, " 乙 "); }), "已存在同名账号。");
  EXPECT_EQ(registry().find_account(a)["name"], "甲");
  EXPECT_TRUE(registry().rename_account(a, "甲")) << "keeping one's own name is allowed";

  // Renaming writes accounts.json and rewrites `account_name` only on videos whose `account_id` is
  // the renamed account. Both files are checked on disk.
  EXPECT_TRUE(registry().rename_account(a, " 丙 "));
  EXPECT_EQ(stored_accounts()[0]["name"], "丙");
  const Json videos = read_json(fx.data_root() / "videos.json", Json(nullptr));
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0]["account_name"], "丙");
  EXPECT_EQ(videos[1]["account_name"], "乙");
}

TEST_F(Registry, DeleteRemovesOnlyProfilesInsideTheProfilesFolder) {
  const std::string keep = registry().create_account("keep")["id"];
  const std::string plain = registry().create_account("plain")["id"];
  const std::string linked = registry().create_account("linked")["id"];
  const fs::path profiles = fx.data_root() / "profiles";
  testing::write_file(profiles / plain / "Default" / "Cookies", "x");

  // The linked account's profile points outside; what it points at must survive.
  const fs::path outside = fx.home.path() / "precious";
  // `symlinks_unavailable` returns an empty string when links can be made; otherwise it returns
  // the reason to skip.
  if (const std::string why = testing::symlinks_unavailable(fx.home.path()); !why.empty()) GTEST_SKIP() << why;

  testing::write_file(outside / "file.txt", "keep me");
  fs::remove_all(profiles / linked);
  // The profile folder is replaced by a directory link that points outside the profiles folder.
  fs::create_directory_symlink(outside, profiles / linked);

  // A profile linking to another account's folder must not take that folder with it.
  const std::string sneaky = registry().create_account("sneaky")["id"];
  fs::remove_all(profiles / sneaky);
  // This profile is a link to another account's profile folder.
  fs::create_directory_symlink(profiles / keep, profiles / sneaky);

  // All three records are counted as deleted. Only the plain account's real folder is removed, and
  // the targets of both links survive.
  EXPECT_EQ(registry().delete_accounts({linked, plain, sneaky}), 3);
  EXPECT_FALSE(fs::exists(profiles / plain));
  EXPECT_EQ(testing::read_file(outside / "file.txt"), "keep me");
  EXPECT_TRUE(fs::is_directory(profiles / keep));
  const Json stored = stored_accounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], keep);
  // An unknown id deletes nothing and returns 0 rather than throwing.
  EXPECT_EQ(registry().delete_accounts({"unknown"}), 0);
}

TEST_F(Registry, FailedProfileRemovalKeepsTheRegistry) {
  const std::string a = registry().create_account("a")["id"];
  const fs::path locked = fx.data_root() / "profiles" / a / "locked";
  testing::write_file(locked / "f", "x");
  // Owner read and execute only: entries inside this folder should no longer be removable.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  std::error_code probe;
  // If a folder can still be created, the permission does not bind for this user. The permissions
  // are restored first so the temporary tree can be cleaned up.
  if (fs::create_directory(locked / "probe", probe)) {
    fs::permissions(locked, fs::perms::owner_all);
    GTEST_SKIP() << "this user can change any folder";
  }
  const std::string message = error_of([&] { registry().delete_accounts({a}); });
  // Restored before any assertion so the temporary folder can be removed afterwards.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_NE(message.find("无法删除账号"), std::string::npos) << message;
  // The record stays when its profile cannot be removed.
  EXPECT_EQ(stored_accounts().size(), 1u);
}

TEST_F(Registry, QuotaEntriesAreReadLoosely) {
  struct Case {
    Json entry;
    long long limit;
    bool enabled;
  };
  // With no entry, or no "limit" key, the limit defaults to 3. Null and "" give 0, numeric strings
  // parse, 2.9 truncates to 2, negatives clamp to 0, and unparseable text gives 0. Only a boolean
  // false disables; 0, "false" and null leave the quota enabled.
  const Case cases[] = {
      {Json(nullptr), 3, true},  // no entry
      {Json::object(), 3, true},
      {{{"limit", 0}}, 0, true},
      {{{"limit", nullptr}}, 0, true},
      {{{"limit", ""}}, 0, true},
      {{{"limit", "7"}}, 7, true},
      {{{"limit", 2.9}}, 2, true},
      {{{"limit", -4}}, 0, true},
      {{{"limit", "lots"}}, 0, true},  // damaged: never more work than nothing
      {{{"limit", 5}, {"enabled", false}}, 5, false},
      {{{"enabled", 0}}, 3, true},
      {{{"enabled", "false"}}, 3, true},
      {{{"enabled", nullptr}}, 3, true},
      {{{"enabled", true}}, 3, true},
  };
  for (const auto& c : cases) {
    // Quotas are reset on each pass so no case sees an earlier case's entry.
    scheduler_settings()["quotas"] = Json::object();
    if (!c.entry.is_null()) scheduler_settings()["quotas"]["acc_x"] = c.entry;
    const AccountQuota q = registry().quota_for_account("acc_x");
    EXPECT_EQ(q.limit, c.limit) << c.entry.dump();
    EXPECT_EQ(q.enabled, c.enabled) << c.entry.dump();
  }
}

// Account a has 2 of today's videos against the default limit of 3, so remaining is 3 - 2 = 1 and
// its status is usable. Its third video is from another day. Account b's limit of 0 makes it reach
// its cap at once. Account c is disabled, which wins even with a limit of 9.
TEST_F(Registry, ControlRecordStatusFollowsQuotaAndTodaysVideos) {
  accounts() = Json::array({{{"id", "a"}, {"name", "A"}, {"created_at", "2026-01-01 08:00:00"}},
                            {{"id", "b"}, {"name", "B"}},
                            {{"id", "c"}, {"name", "C"}}});
  videos() = Json::array({{{"account_id", "a"}, {"created_at", "2026-03-05 09:00:00"}},
                          {{"account_id", "a"}, {"created_at", "2026-03-05 10:00:00"}},
                          {{"account_id", "a"}, {"created_at", "2026-03-04 10:00:00"}}});
  scheduler_settings()["quotas"] = {{"b", {{"limit", 0}, {"enabled", true}}},
                                    {"c", {{"limit", 9}, {"enabled", false}}}};
  const Json views = registry().control_records();
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0], Json({{"id", "a"},
                            {"name", "A"},
                            {"created_at", "2026-01-01 08:00:00"},
                            {"daily_limit", 3},
                            {"today_success", 2},
                            {"remaining", 1},
                            {"enabled", true},
                            {"status", "可用"}}));
  // A record without `created_at` shows an empty string.
  EXPECT_EQ(views[1]["created_at"], "");
  EXPECT_EQ(views[1]["status"], "已达上限");
  EXPECT_EQ(views[1]["remaining"], 0);
  EXPECT_EQ(views[2]["status"], "已停用");

  // Now a has 4 of today's videos against a limit of 3, and remaining clamps to 0 instead of -1.
  videos().push_back({{"account_id", "a"}, {"created_at", "2026-03-05 11:00:00"}});
  videos().push_back({{"account_id", "a"}, {"created_at", "2026-03-05 12:00:00"}});
  const Json over = registry().account_control_record(accounts()[0]);
  EXPECT_EQ(over["status"], "已达上限");
  EXPECT_EQ(over["remaining"], 0) << "never below zero";
}

TEST_F(Registry, TodaysCountChangesAtLocalMidnight) {
  // Records with no `created_at`, or with a non-string `created_at`, are never counted as today's.
  videos() = Json::array({{{"account_id", "a"}, {"created_at", "2026-03-04 23:59:59"}},
                          {{"account_id", "a"}, {"created_at", "2026-03-05 00:00:00"}},
                          {{"account_id", "b"}, {"created_at", "2026-03-05 00:00:01"}},
                          {{"account_id", "a"}},
                          {{"account_id", "a"}, {"created_at", 20260305}}});
  fx.clock.set_local("2026-03-04 23:59:59");
  // One second before midnight, only the record from that same day counts.
  EXPECT_EQ(registry().today_video_count(), 1);
  fx.clock.set_local("2026-03-05 00:00:00");
  // At midnight, the two records of the new day count: one from a and one from b.
  EXPECT_EQ(registry().today_video_count(), 2);
  EXPECT_EQ(registry().today_video_count(std::string("a")), 1);
  EXPECT_EQ(registry().today_video_count(std::string("b")), 1);
  EXPECT_EQ(registry().today_video_count(std::string("zzz")), 0);
}

// Limits are clamped to the range 0..9999, and other keys in scheduler_settings.json, such as
// "plan", are kept when the file is written.
TEST_F(Registry, SetQuotaClampsAndWritesTheSchedulerFile) {
  scheduler_settings()["plan"] = "kept";
  registry().set_account_quota("acc_1", 12000, false);
  registry().set_account_quota("acc_2", -3, true);
  const Json stored = read_json(fx.data_root() / "scheduler_settings.json", Json(nullptr));
  EXPECT_EQ(stored["plan"], "kept");
  EXPECT_EQ(stored["quotas"]["acc_1"], Json({{"limit", 9999}, {"enabled", false}}));
  EXPECT_EQ(stored["quotas"]["acc_2"], Json({{"limit", 0}, {"enabled", true}}));
}

}  // namespace
}  // namespace tav
