/*
 * Checks that the library's kept per-date, per-account and saved counts, and the registry's quota
 * views and totals, agree with a plain walk over the records. The helpers recount the raw list on
 * their own. CountsFixture wires a library with four accounts into a registry and, after each
 * change, compares every checked date against each account choice. The tests drive random reports,
 * saves, deletions, clock moves, quota changes and renames, and then a reload. They also cover
 * trimming at MAX_VIDEOS, malformed records and direct edits through the seam, and
 * VideoRecordCounts on its own, whose add and remove need no library.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/truthy.h"
#include "desk/videos/video_record_counts.h"
#include "tests/unit/videos/video_fixture.h"

namespace tav::testing {
namespace {

// Walks the records the way the counts must answer, written out again so a fault shared with the
// library's code does not hide.
long long recount(const Json& records, const std::string& date, const std::optional<std::string>& account) {
  // A record counts when it is an object whose created_at is a string whose first date.size()
  // characters equal date. A text shorter than date comes back whole from substr, so a date cut to
  // nine characters never matches a full date.
  long long n = 0;
  for (const auto& r : records) {
    if (!r.is_object()) continue;
    const auto created = r.find("created_at");
    if (created == r.end() || !created->is_string()) continue;
    if (created->get<std::string>().substr(0, date.size()) != date) continue;
    if (account) {
      const auto id = r.find("account_id");
      // A missing or non-string account_id reads as an empty text, so an empty account asks for
      // exactly those records. A padded or differently cased id never matches.
      const std::string text = id != r.end() && id->is_string() ? id->get<std::string>() : "";
      if (text != *account) continue;
    }
    ++n;
  }
  return n;
}

long long saved_records(const Json& records) {
  long long n = 0;
  for (const auto& r : records) {
    // Only objects that have saved_at count, and only when truthy accepts the value. The
    // odd-records test below expects an empty text, zero and an empty array to fail it, and a
    // non-empty text, one, an object and true to pass.
    if (r.is_object() && r.contains("saved_at") && truthy(r["saved_at"])) ++n;
  }
  return n;
}

struct Quota {
  // These defaults stand for any account the test never gave a quota: the library's default limit,
  // and enabled.
  long long limit = DEFAULT_DAILY_LIMIT;
  bool enabled = true;
};

// A library whose registry reads its counts, with four accounts.
struct CountsFixture : VideoFixture {
  std::vector<std::string> ids{"acc_1", "acc_2", "acc_3", "acc_4"};
  // Mirrors each set_account_quota call the test makes, keyed by account id, so expected views are
  // built without reading the registry.
  std::map<std::string, Quota> quotas;

  CountsFixture() {
    add_account("acc_3", "丙");
    add_account("acc_4", "丁");
    // The registry reads its counts from this library. A newly made library needs this call again,
    // as the first test does after make_library.
    accounts.attach_videos(*library);
  }

  // The first ten characters of the clock's local time text: the date part that created_at texts
  // start with.
  std::string today() const { return clock.local_time_text().substr(0, 10); }

  // Every account, unknown and empty ids, and all accounts, on each date: kept counts equal a walk.
  void expect_counts_match(const std::set<std::string>& dates, const std::string& where) {
    const Json& records = library->records();  // not through the seam: that would rebuild the counts
    // Besides the four known ids, this checks nullopt for all accounts, an empty id, an unknown
    // id, and a known id with a trailing space that must match nothing.
    std::vector<std::optional<std::string>> who(ids.begin(), ids.end());
    who.insert(who.end(), {std::nullopt, std::string(), std::string("acc_none"), std::string("acc_1 ")});
    for (const auto& date : dates) {
      for (const auto& account : who) {
        // ASSERT returns from this void helper at the first mismatch, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(library->videos_created_on(date, account), recount(records, date, account))
            << where << ", date " << date << ", account " << account.value_or("(all)");
      }
    }
    // Called with no account, the registry's today count must equal all records created on the
    // clock's current date.
    EXPECT_EQ(accounts.today_video_count(), recount(records, today(), std::nullopt)) << where;
    EXPECT_EQ(library->saved_count(), saved_records(records)) << where;
  }

  // The quota views as the registry gives them, against views built from a walk and the quotas
  // this test set.
  void expect_views_match(const std::string& where) {
    Json expected = Json::array();
    for (const auto& account : library->accounts().records()) {
      const std::string id = account["id"].get<std::string>();
      // The count check comes before at(), so an account the test never touched gets the default
      // Quota.
      const Quota q = quotas.count(id) ? quotas.at(id) : Quota{};
      const long long today_count = recount(library->records(), today(), id);
      Json view = Json::object();
      view["id"] = id;
      view["name"] = account["name"];
      view["created_at"] = account["created_at"];
      view["daily_limit"] = q.limit;
      view["today_success"] = today_count;
      // Clamped at zero: with limit 3 and five records today, remaining is 0, not -2.
      view["remaining"] = std::max<long long>(0, q.limit - today_count);
      view["enabled"] = q.enabled;
      // A disabled account gets the first status text, and an enabled one the second while today's
      // count is below its limit, else the third. An enabled account with limit 0 gets the third
      // at once.
      view["status"] = !q.enabled ? "已停用" : today_count < q.limit ? "可用" : "已达上限";
      expected.push_back(view);
    }
    ASSERT_EQ(accounts.control_records(), expected) << where;
    // The status reply's sums over the same views.
    QuotaTotals totals;
    for (const auto& view : expected) {
      // Disabled accounts add nothing. An enabled one adds its limit, and counts as schedulable
      // only while remaining is above zero: limits 2 (used 2), 5 (used 1) and 4 (disabled) give a
      // total of 7 and one schedulable.
      if (!view["enabled"].get<bool>()) continue;
      totals.total_daily_limit += view["daily_limit"].get<long long>();
      if (view["remaining"].get<long long>() > 0) ++totals.schedulable;
    }
    EXPECT_EQ(accounts.quota_totals().schedulable, totals.schedulable) << where;
    EXPECT_EQ(accounts.quota_totals().total_daily_limit, totals.total_daily_limit) << where;
  }
};

TEST(VideoRecordCounts, FollowReportsDeletionsDaysAndQuotasLikeAFullRecount) {
  CountsFixture f;
  f.clock.set_local("2026-03-05 21:00:00");
  // A fixed seed makes the 400-step series repeatable, so a failing step can be replayed by its
  // number.
  std::mt19937 random(20260305);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::set<std::string> dates{f.today()};
  int midnights = 0;
  int deleted = 0;
  for (int step = 0; step < 400; ++step) {
    // Of the 21 values, 12 report, 2 save, 2 delete, 2 move the clock, 2 set a quota and 1
    // renames. With no records, the two save values fall through to the delete branch.
    const int op = pick(21);
    std::string what;
    if (op < 12) {
      // Reports of known and unknown accounts; addresses repeat, so many only update a record.
      const int who = pick(5);
      // The fifth choice is an account the registry never had, so the counts must also take
      // records with an unknown account.
      const std::string account = who < 4 ? f.ids[static_cast<std::size_t>(who)] : "acc_gone";
      // Forty addresses spread over five accounts make repeated account and address pairs common.
      const std::string url = "https://v.example/" + std::to_string(pick(40)) + ".mp4";
      f.library->record_video(
          parse_video_report(Json{{"account_id", account}, {"url", url}, {"title", "t" + std::to_string(step)}}));
      what = "report " + account + " " + url;
    } else if (op < 14 && !f.library->records().empty()) {
      // Saves finish, and files of a job's slots move away (saved_at emptied).
      const Json& some =
          f.library->records()[static_cast<std::size_t>(pick(static_cast<int>(f.library->records().size())))];
      const std::string id = some["id"].get<std::string>();
      // One time in three a job slot reports the file, with saved_at either the current time or
      // emptied. Otherwise the download finish is given this id together with one no record has.
      if (pick(3) == 0) {
        f.library->job_download_step("job_x", 1, SavedVideo{id, pick(2) ? "" : f.clock.local_time_text(), ""});
      } else {
        f.library->finish_download_records({id, "video_none"}, {}, std::nullopt);
      }
      what = "saved " + id;
    } else if (op < 16) {
      std::vector<std::size_t> positions;
      const std::size_t size = f.library->records().size();
      for (int k = pick(3) + 1; k > 0 && size > 0; --k)
        positions.push_back(static_cast<std::size_t>(pick(static_cast<int>(size))));
      positions.push_back(size + 3);  // beyond the list: nothing
      // This counts distinct positions, so a position picked twice deletes once, and subtracts one
      // for the out-of-range entry. With an empty list only size + 3 is pushed, so nothing is
      // counted.
      deleted += static_cast<int>(std::set<std::size_t>(positions.begin(), positions.end()).size()) - 1;
      f.library->delete_video_records(positions);
      what = "delete";
    } else if (op < 18) {
      const std::string before = f.today();
      // Moves ahead by ten minutes up to just over six hours, so some steps cross midnight. Every
      // date reached joins dates and stays checked, past days included.
      f.clock.set(f.clock.now() + 600 + pick(6 * 3600));
      if (f.today() != before) ++midnights;
      dates.insert(f.today());
      what = "clock to " + f.clock.local_time_text();
    } else if (op < 20) {
      const std::string id = f.ids[static_cast<std::size_t>(pick(4))];
      // Limits run from 0 to 5 and accounts are enabled three times in four, so views reach zero
      // limits, full days and disabled accounts.
      const Quota q{pick(6), pick(4) != 0};
      f.accounts.set_account_quota(id, q.limit, q.enabled);
      f.quotas[id] = q;
      what = "quota " + id;
    } else {
      const std::string id = f.ids[static_cast<std::size_t>(pick(4))];
      // A rename must leave the counts alone and change only the view's name.
      f.accounts.rename_account(id, "名" + std::to_string(step));
      what = "rename " + id;
    }
    // Every 25th step runs the loop's ready tasks, so the checks happen both with deferred work
    // pending and after it has run.
    if (step % 25 == 0) f.loop.run_ready();
    const std::string where = "step " + std::to_string(step) + " (" + what + ")";
    ASSERT_NO_FATAL_FAILURE(f.expect_counts_match(dates, where));
    ASSERT_NO_FATAL_FAILURE(f.expect_views_match(where));
  }
  // The series went where it was meant to.
  EXPECT_GE(midnights, 3);
  EXPECT_GE(deleted, 20);
  EXPECT_GE(f.library->records().size(), 30u);
  EXPECT_GE(dates.size(), 4u);
  EXPECT_GE(saved_records(f.library->records()), 5);

  // A fresh library reads the same counts from videos.json.
  f.loop.run_ready();
  // Ready work runs first and then the list is copied. A new library is made, the registry is
  // reattached to it, and load must give back the same list and counts.
  const Json kept = f.library->records();
  f.make_library();
  f.accounts.attach_videos(*f.library);
  f.library->load();
  ASSERT_EQ(f.library->records(), kept);
  // Not wrapped, since this is the test's last check and a fatal failure inside only ends the
  // helper.
  f.expect_counts_match(dates, "after load");
}

TEST(VideoRecordCounts, RecordsTrimmedPastTheCapLeaveTheCounts) {
  CountsFixture f;
  f.clock.set_local("2026-03-05 10:00:00");
  Json& records = f.videos();
  for (std::size_t i = 0; i < MAX_VIDEOS; ++i) {
    // The oldest (last) records are today's too, so each trim takes a counted record.
    const std::string day = i < MAX_VIDEOS - 20 ? "2026-03-0" + std::to_string(1 + i % 4) : "2026-03-05";
    records.push_back(Json{{"id", "video_" + std::to_string(i)},
                           {"account_id", f.ids[i % 3]},
                           {"url", "https://v.example/old" + std::to_string(i) + ".mp4"},
                           {"created_at", day + " 08:00:00"}});
  }
  const std::set<std::string> dates{"2026-03-01", "2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05"};
  f.expect_counts_match(dates, "seeded");
  // Each report goes in at the front and, at the cap, pushes the last record out. Twelve reports
  // therefore remove twelve of the 20 records from today at the end.
  for (int i = 0; i < 12; ++i) {
    f.library->record_video(parse_video_report(Json{{"account_id", f.ids[static_cast<std::size_t>(i % 4)]},
                                                    {"url", "https://v.example/new" + std::to_string(i) + ".mp4"}}));
    ASSERT_EQ(f.library->records().size(), MAX_VIDEOS);
  }
  f.expect_counts_match(dates, "after the trims");
  EXPECT_EQ(f.library->videos_created_on("2026-03-05", std::nullopt), 20) << "12 new ones in, 12 of today's out";
  f.expect_views_match("after the trims");
}

TEST(VideoRecordCounts, OddRecordsCountAsAWalkOfTheTextsDoes) {
  CountsFixture f;
  f.clock.set_local("2026-03-05 10:00:00");
  // Fourteen records: objects with odd created_at and account_id values and every kind of
  // saved_at, then a string, an array and null at indexes 11 to 13.
  f.videos() = Json::array({
      Json{{"account_id", "acc_1"}, {"created_at", "2026-03-05 09:00:00"}, {"saved_at", "x"}},
      Json{{"account_id", "acc_1"}, {"created_at", "2026-03-05"}, {"saved_at", ""}},  // the date alone
      Json{{"account_id", "acc_1"}, {"created_at", "2026-03-0"}, {"saved_at", 0}},    // shorter than a date
      Json{{"account_id", "acc_1"}, {"created_at", 20260305}, {"saved_at", 1}},
      Json{{"account_id", "acc_1"}, {"saved_at", Json::array()}},
      Json{{"account_id", 7}, {"created_at", "2026-03-05 08:00:00"}, {"saved_at", {{"a", 1}}}},  // counts as ""
      Json{{"account_id", nullptr}, {"created_at", "2026-03-05 07:00:00"}, {"saved_at", true}},
      Json{{"created_at", "2026-03-05 06:00:00"}},
      Json{{"account_id", "acc_1 "}, {"created_at", "2026-03-05 05:00:00"}},
      Json{{"account_id", "ACC_1"}, {"created_at", "2026-03-05 05:00:00"}},
      Json{{"account_id", "acc_2"}, {"created_at", "2026-03-04 23:59:59"}},
      Json("2026-03-05 04:00:00"),
      Json::array({"acc_1", "2026-03-05 03:00:00"}),
      Json(nullptr),
  });
  struct Case {
    std::string date;
    std::optional<std::string> account;
    long long expected;
  };
  // Worked from the list: the full date matches records 0, 1 and 5 to 9, giving 7. acc_1 gets
  // records 0 and 1. The empty id gets 5, 6 and 7, whose account_id is a number, null or missing.
  // '7' matches nothing, so a numeric id is not read as its text.
  const Case cases[] = {
      {"2026-03-05", std::nullopt, 7},
      {"2026-03-05", "acc_1", 2},
      {"2026-03-05", "", 3},
      {"2026-03-05", "7", 0},
      {"2026-03-05", "acc_1 ", 1},
      {"2026-03-05", "ACC_1", 1},
      {"2026-03-04", std::nullopt, 1},
      {"2026-03-04", "acc_2", 1},
      {"2026-03-06", std::nullopt, 0},
      // Not a date's length: the same prefix rule, by a walk.
      {"2026-03", std::nullopt, 9},
      {"2026-03-05 0", std::nullopt, 6},
      {"", std::nullopt, 14},
      {"", "acc_1", 5},
  };
  // In the prefix rows, seven characters also take record 2's short text and record 10, giving 9.
  // Twelve characters drop record 1, whose date-only text is too short, giving 6. The empty date
  // expects all 14 records, non-objects included, and with acc_1 the five whose account_id is
  // exactly that text.
  for (const auto& c : cases) {
    EXPECT_EQ(f.library->videos_created_on(c.date, c.account), c.expected)
        << "date '" << c.date << "', account " << c.account.value_or("(all)");
  }
  EXPECT_EQ(f.accounts.today_video_count(std::string("acc_1")), 2);
  EXPECT_EQ(f.library->saved_count(), 4) << "\"x\", 1, {\"a\": 1} and true";

  // A record changed and one replaced through the seam after the counts were read.
  f.videos()[0]["created_at"] = "2026-03-04 09:00:00";
  // The counts follow edits made through the seam after they were read: moving record 0 to the day
  // before takes one from today's acc_1 count and adds one to that day's.
  EXPECT_EQ(f.library->videos_created_on("2026-03-05", "acc_1"), 1);
  EXPECT_EQ(f.library->videos_created_on("2026-03-04", "acc_1"), 1);
  f.videos()[5] = Json{{"account_id", "acc_3"}, {"created_at", "2026-03-05 08:00:00"}};
  // Replacing record 5 moves it from the empty id to acc_3 and drops its saved object, so the
  // saved count falls from 4 to 3.
  EXPECT_EQ(f.library->videos_created_on("2026-03-05", ""), 2);
  EXPECT_EQ(f.library->videos_created_on("2026-03-05", "acc_3"), 1);
  EXPECT_EQ(f.library->saved_count(), 3);

  // Deleting odd records, and recording into a list the seam made no list.
  f.library->delete_video_records({2, 3, 5, 11, 13});
  f.expect_counts_match({"2026-03-04", "2026-03-05"}, "after deleting odd records");
  EXPECT_EQ(f.library->saved_count(), 2);
  f.videos() = Json::object({{"x", Json{{"account_id", "acc_1"}, {"created_at", "2026-03-05 01:00:00"}}}});
  EXPECT_EQ(f.library->videos_created_on("2026-03-05", "acc_1"), 1) << "a walk over an object sees its values";
  // After recording into the object, the expected counts for acc_1 and for all accounts are both
  // one, and nothing is saved.
  f.library->record_video(parse_video_report(Json{{"account_id", "acc_1"}, {"url", "https://v.example/a.mp4"}}));
  EXPECT_EQ(f.library->videos_created_on("2026-03-05", "acc_1"), 1);
  EXPECT_EQ(f.library->videos_created_on("2026-03-05", std::nullopt), 1);
  EXPECT_EQ(f.library->saved_count(), 0);
}

TEST(VideoRecordCounts, CountsAloneAddAndRemoveRecords) {
  // Used directly here, add and remove take one record each, with no list and no positions.
  VideoRecordCounts counts;
  const Json a{{"account_id", "a"}, {"created_at", "2026-03-05 01:00:00"}};
  const Json b{{"account_id", "b"}, {"created_at", "2026-03-05 02:00:00"}};
  const Json short_date{{"account_id", "a"}, {"created_at", "2026-03"}};
  counts.add(a);
  // The same record added twice counts twice, because add does not check for duplicates.
  counts.add(a);
  counts.add(b);
  // A created_at shorter than a date counts for no full date. The record with only saved_at counts
  // as saved and for no date.
  counts.add(short_date);
  counts.add(Json{{"saved_at", "2026-03-05 03:00:00"}});
  // Three: a twice and b.
  EXPECT_EQ(counts.count("2026-03-05", std::nullopt), 3);
  EXPECT_EQ(counts.saved(), 1);
  EXPECT_EQ(counts.count("2026-03-05", "a"), 2);
  counts.remove(short_date);
  counts.remove(a);
  EXPECT_EQ(counts.count("2026-03-05", "a"), 1);
  counts.remove(a);
  counts.remove(a);  // one too many: nothing goes below zero
  EXPECT_EQ(counts.count("2026-03-05", "a"), 0);
  // Only b is left on the date.
  EXPECT_EQ(counts.count("2026-03-05", std::nullopt), 1);
  counts.add(a);
  EXPECT_EQ(counts.count("2026-03-05", "a"), 1);
  EXPECT_EQ(counts.count("2026-03-05", std::nullopt), 2);
}

}  // namespace
}  // namespace tav::testing
