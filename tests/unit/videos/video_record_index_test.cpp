/*
 * Checks that a report updates the record a plain walk would pick, the first whose url and
 * account_id texts equal the report's, or else puts a new record first. first_match and text_at
 * read the raw list, and IndexFixture compares the list before and after each report, record by
 * record. The tests run random reports, deletions, seam edits and reloads over duplicates and
 * unmatchable records, then trimming at MAX_VIDEOS, then VideoRecordIndex alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "desk/videos/video_record_index.h"
#include "tests/unit/videos/video_fixture.h"

namespace tav::testing {
namespace {

// The record a report updates, found by walking the records as the index must answer: the first
// whose url is exactly `url` and whose account_id is exactly `account` (texts only).
std::optional<std::size_t> first_match(const Json& records, const std::string& account, const std::string& url) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& r = records[i];
    if (!r.is_object()) continue;
    const auto u = r.find("url");
    const auto a = r.find("account_id");
    // Records whose url or account_id is missing or not a string are never a match, so a numeric
    // id or an array address is skipped.
    if (u == r.end() || a == r.end() || !u->is_string() || !a->is_string()) continue;
    if (u->get<std::string>() == url && a->get<std::string>() == account) return i;
  }
  return std::nullopt;
}

std::string text_at(const Json& records, std::size_t i, const char* key) {
  const Json& r = records[i];
  // Gives an empty text when the record is not an object, or when the value is missing or not a
  // string.
  return r.is_object() && r.contains(key) && r[key].is_string() ? r[key].get<std::string>() : std::string();
}

struct IndexFixture : VideoFixture {
  std::vector<std::string> accounts_used{"acc_1", "acc_2", "acc_3"};
  // Gives each report a title no other report has, so the record it touched can be told apart.
  int titles = 0;

  IndexFixture() { add_account("acc_3", "丙"); }

  static std::string url(int n) { return "https://v.example/" + std::to_string(n) + ".mp4"; }

  // One report; the record it changed (or made) is the one a walk before it finds, or a new
  // first record.
  void report_and_check(const std::string& account, const std::string& sent_url, const std::string& where) {
    const std::string title = "t" + std::to_string(++titles);
    // Only plain spaces are stripped from both ends, matching the padding the random test adds, to
    // predict the text the report is matched on.
    std::string trimmed = sent_url;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(trimmed.begin());
    const Json before = library->records();
    const auto expected = first_match(before, account, trimmed);
    library->record_video(parse_video_report(Json{{"account_id", account}, {"url", sent_url}, {"title", title}}));
    const Json& after = library->records();
    if (expected) {
      // An update keeps the size, puts the new title on the expected position, and leaves every
      // other record equal to before.
      ASSERT_EQ(after.size(), before.size()) << where;
      ASSERT_EQ(text_at(after, *expected, "title"), title) << where << ": the first match is updated";
      for (std::size_t i = 0; i < after.size(); ++i) {
        if (i != *expected) {
          ASSERT_EQ(after[i], before[i]) << where << ": record " << i << " is untouched";
        }
      }
    } else {
      // A new record goes first and pushes the rest down one place. At MAX_VIDEOS the size stays
      // the same and the old last record drops out, because the loop compares only up to
      // after.size().
      ASSERT_EQ(after.size(), std::min(before.size() + 1, MAX_VIDEOS)) << where;
      ASSERT_EQ(text_at(after, 0, "title"), title) << where << ": a new first record";
      ASSERT_EQ(text_at(after, 0, "url"), trimmed) << where;
      for (std::size_t i = 1; i < after.size(); ++i) ASSERT_EQ(after[i], before[i - 1]) << where << ": record " << i;
    }
  }
};

TEST(VideoRecordIndex, ReportsUpdateTheRecordAWalkFindsThroughDeletionsSeamChangesAndLoads) {
  IndexFixture f;
  std::mt19937 random(20260306);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Duplicates of one address and account, and records no report can match.
  f.videos() = Json::array({
      Json{{"id", "v_a"}, {"account_id", "acc_1"}, {"url", IndexFixture::url(1)}},
      Json{{"id", "v_b"}, {"account_id", "acc_1"}, {"url", IndexFixture::url(1)}},
      Json{{"id", "v_c"}, {"account_id", 1}, {"url", IndexFixture::url(2)}},
      Json{{"id", "v_d"}, {"account_id", "acc_2"}, {"url", Json::array({IndexFixture::url(3)})}},
      Json{{"id", "v_e"}, {"account_id", "acc_2 "}, {"url", IndexFixture::url(3)}},
      Json("https://v.example/4.mp4"),
      Json{{"id", "v_f"}, {"account_id", "acc_2"}, {"url", IndexFixture::url(3)}},
  });
  // In the list above, v_a and v_b share acc_1 and address 1, so v_a gets the updates. v_c's
  // numeric id, v_d's array address, v_e's padded id and the bare string never match, leaving v_f
  // as the first acc_2 record for address 3.
  int reports = 0;
  int updates = 0;
  int deletions = 0;
  int seam_changes = 0;
  int loads = 0;
  for (int step = 0; step < 500; ++step) {
    // Of the 20 values, 13 report, 3 delete, 3 edit through the seam and 1 reloads.
    const int op = pick(20);
    const std::string where = "step " + std::to_string(step);
    if (op < 13) {
      const std::string account = f.accounts_used[static_cast<std::size_t>(pick(3))];
      std::string url = IndexFixture::url(pick(25));
      if (pick(6) == 0) url = "  " + url + " ";  // reports are trimmed before they are matched
      const std::size_t size = f.library->records().size();
      ASSERT_NO_FATAL_FAILURE(f.report_and_check(account, url, where + " report " + account + " '" + url + "'"));
      ++reports;
      // An unchanged size is counted as an update.
      if (f.library->records().size() == size) ++updates;
    } else if (op < 16) {
      const std::size_t size = f.library->records().size();
      std::vector<std::size_t> positions;
      for (int k = pick(3) + 1; k > 0 && size > 0; --k)
        positions.push_back(static_cast<std::size_t>(pick(static_cast<int>(size))));
      f.library->delete_video_records(positions);
      ++deletions;
    } else if (op < 19) {
      // Through the seam: a copy of some record placed anywhere (it may become the first of its
      // address), or an address changed in place.
      Json& records = f.videos();
      // On an empty list, continue skips this step's counter and moves on.
      if (records.empty()) continue;
      const auto from = static_cast<std::size_t>(pick(static_cast<int>(records.size())));
      if (pick(2) == 0) {
        const Json copy = records[from];
        // The copy may land before the original and so become the first record of its account and
        // address, which the next matching report must then update.
        records.insert(records.begin() + pick(static_cast<int>(records.size()) + 1), copy);
      } else if (records[from].is_object()) {
        records[from]["url"] = IndexFixture::url(pick(25));
      }
      ++seam_changes;
    } else {
      // Seam changes leave the library clean: the file gets the list as it is.
      const Json kept = f.library->records();
      // The list is written straight to the videos file, and a new library must load it back
      // unchanged. The reports that follow then check the index that library built.
      write_json(f.data.videos_file(), kept);
      f.make_library();
      f.library->load();
      ASSERT_EQ(f.library->records(), kept) << where;
      ++loads;
    }
  }
  // The series went where it was meant to.
  EXPECT_GE(reports, 250);
  EXPECT_GE(updates, 80);
  EXPECT_GE(deletions, 30);
  EXPECT_GE(seam_changes, 30);
  EXPECT_GE(loads, 10);
}

TEST(VideoRecordIndex, RecordsTrimmedPastTheCapAreNoLongerFoundButEarlierDuplicatesAre) {
  IndexFixture f;
  Json& records = f.videos();
  for (std::size_t i = 0; i < MAX_VIDEOS; ++i) {
    records.push_back(Json{{"id", "video_" + std::to_string(i)},
                           {"account_id", "acc_1"},
                           {"url", "https://v.example/old" + std::to_string(i) + ".mp4"}});
  }
  // The last record's address has an earlier copy; the one before it has none.
  records[100]["url"] = records[MAX_VIDEOS - 1]["url"];
  const std::string shared = records[100]["url"].get<std::string>();
  const std::string lone = records[MAX_VIDEOS - 2]["url"].get<std::string>();
  // Each of the two new reports trims one record from the end: first the one at MAX_VIDEOS - 1,
  // then the one at MAX_VIDEOS - 2.
  ASSERT_NO_FATAL_FAILURE(f.report_and_check("acc_1", IndexFixture::url(1), "first new"));
  ASSERT_NO_FATAL_FAILURE(f.report_and_check("acc_1", IndexFixture::url(2), "second new"));
  // Two front inserts moved the copy from 100 to 102, and this report must update that copy.
  ASSERT_NO_FATAL_FAILURE(f.report_and_check("acc_1", shared, "the kept copy of a trimmed address"));
  EXPECT_EQ(text_at(f.library->records(), 102, "id"), "video_100");
  // With no copy left, this address makes a new first record.
  ASSERT_NO_FATAL_FAILURE(f.report_and_check("acc_1", lone, "a trimmed address comes anew"));
  EXPECT_EQ(f.library->records().size(), MAX_VIDEOS);
  // Reports against the full list keep finding what a walk finds.
  for (int i = 0; i < 30; ++i) {
    // Two in three use addresses 0 to 4, some made by earlier reports. The rest are fresh
    // addresses that each add a record and trim the end.
    ASSERT_NO_FATAL_FAILURE(f.report_and_check(
        "acc_1", i % 3 ? IndexFixture::url(i % 5) : "https://v.example/old" + std::to_string(9000 + i) + ".mp4",
        "full list " + std::to_string(i)));
  }
}

TEST(VideoRecordIndex, IndexAloneKeepsFirstPositionsOfExactTexts) {
  VideoRecordIndex index;
  const Json records = Json::array({
      Json{{"account_id", "ab"}, {"url", "c"}},
      Json{{"account_id", "a"}, {"url", "bc"}},
      Json{{"account_id", "a"}, {"url", "bc"}},
      Json{{"account_id", ""}, {"url", "x"}},
      Json{{"account_id", 7}, {"url", "y"}},
      Json{{"account_id", "7"}, {"url", nullptr}},
      Json{{"url", "z"}},
  });
  index.rebuild(records);
  struct Case {
    std::string account;
    std::string url;
    std::optional<std::size_t> expected;
  };
  // Each key is an exact pair of account and url texts: the first of duplicates wins, 'a' with
  // 'bc' is not 'ab' with 'c', and case counts. Records with an empty, numeric or missing
  // account_id, or a null url, are never found.
  const Case cases[] = {
      {"ab", "c", 0},           {"a", "bc", 1},          {"a", "b", std::nullopt}, {"", "x", std::nullopt},
      {"7", "y", std::nullopt}, {"7", "", std::nullopt}, {"", "z", std::nullopt},  {"AB", "c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(index.find(c.account, c.url), c.expected) << c.account << " " << c.url;

  // A front insert shifts every kept position up by one, and takes position 0 for its own key even
  // when that key was already present.
  index.inserted_at_front(Json{{"account_id", "a"}, {"url", "bc"}});
  EXPECT_EQ(index.find("a", "bc"), 0u);
  EXPECT_EQ(index.find("ab", "c"), 1u);
  index.inserted_at_front(Json{{"account_id", "q"}, {"url", "r"}});
  EXPECT_EQ(index.find("ab", "c"), 2u);
  // Removing the last record drops its key only when it was the first of it.
  index.removed_last(Json{{"account_id", "ab"}, {"url", "c"}}, 8);
  EXPECT_EQ(index.find("ab", "c"), 2u);
  index.removed_last(Json{{"account_id", "ab"}, {"url", "c"}}, 2);
  EXPECT_EQ(index.find("ab", "c"), std::nullopt);
  index.rebuild(Json::object({{"k", Json{{"account_id", "a"}, {"url", "bc"}}}}));
  EXPECT_EQ(index.find("a", "bc"), std::nullopt) << "only a list has positions";
}

}  // namespace
}  // namespace tav::testing
