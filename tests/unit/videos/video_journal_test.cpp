/*
 * Tests VideoJournal, an append-only file of reports. Each append writes one compact JSON line
 * before it calls the publish callback. mark() gives a position, and clear_through drops the
 * entries up to that position while later ones stay. open() returns the reports left by an earlier
 * run, together with their mark, and rewrites the file to keep only its readable lines.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "desk/videos/video_journal.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives empty text.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Journal : ::testing::Test {
  TempDir dir;
  fs::path file = dir.path() / VIDEO_JOURNAL_FILE;
  VideoJournal journal;
  std::vector<VideoReport> published;

  void append(const Json& body) {
    const VideoReport report = parse_video_report(body);
    // The callback runs only after the write, so `published` shows whether the journal accepted
    // the report.
    journal.append(report, [&] { published.push_back(report); });
  }
};

// The line of a report that gives only its address.
std::string url_line(const std::string& url) {
  // Builds the expected line with the same serialization the journal uses, so the default fields
  // need not be spelled out.
  return compact_json(video_report_json(parse_video_report(Json{{"url", url}})));
}

TEST_F(Journal, EntriesStayOnDiskUntilCleared) {
  EXPECT_TRUE(journal.open(file).reports.empty());
  append(Json{{"url", "https://v/1"}, {"title", "第一\n行"}});
  append(Json{{"url", "https://v/2"}});
  EXPECT_EQ(published.size(), 2u);
  // The full first line shows every field written with its default, and the newline inside the
  // title escaped.
  EXPECT_EQ(file_text(file),
            "{\"account_id\":\"\",\"url\":\"https://v/1\",\"job_id\":\"\",\"poster_url\":\"\",\"title\":\"第一\\n行\","
            "\"vid\":\"\",\"source\":\"doubao\",\"watermark_free\":false,\"source_order\":null}\n" +
                url_line("https://v/2") + "\n")
      << "one line per report, flushed before append returns";

  const auto first = journal.mark();
  append(Json{{"url", "https://v/3"}});
  // Only the entries up to the first mark are cleared; v3, appended after it, remains.
  journal.clear_through(first);
  EXPECT_EQ(file_text(file), url_line("https://v/3") + "\n") << "a later entry stays";
  journal.clear_through(journal.mark());
  // Clearing the last entry removes the file.
  EXPECT_FALSE(fs::exists(file));
  journal.clear_through(journal.mark());  // nothing left: nothing to do
}

TEST_F(Journal, ALaterRunGetsTheReportsBackWithoutALineCutShort) {
  {
    std::ofstream out(file, std::ios::binary);
    // The lines are: valid, blank, an array, an object nested 100 deep, valid, and a last line cut
    // short with no newline.
    out << "{\"url\":\"https://v/1\"}\n\n[1]\n{\"url\":\"https://v/2\",\"d\":" << std::string(100, '[')
        << std::string(100, ']') << "}\n{\"url\":\"https://v/3\"}\n{\"url\":\"https://v/4\",\"ti";
  }
  const auto leftovers = journal.open(file);
  ASSERT_EQ(leftovers.reports.size(), 2u) << "not objects, too deep and cut short are dropped";
  EXPECT_EQ(leftovers.reports[0].url, "https://v/1");
  EXPECT_EQ(leftovers.reports[1].url, "https://v/3");
  EXPECT_EQ(file_text(file), "{\"url\":\"https://v/1\"}\n{\"url\":\"https://v/3\"}\n")
      << "the cut line must not swallow the next append";

  append(Json{{"url", "https://v/5"}});
  journal.clear_through(leftovers.mark);
  EXPECT_EQ(file_text(file), url_line("https://v/5") + "\n");
}

TEST_F(Journal, AReportThatCannotBeWrittenIsNotPublished) {
  fs::create_directories(file);  // the journal's name is taken by a folder
  journal.open(file);
  EXPECT_ANY_THROW(append(Json{{"url", "https://v/1"}}));
  EXPECT_TRUE(published.empty());
  // A failed append leaves the mark at 0.
  EXPECT_EQ(journal.mark(), 0u);
}

TEST_F(Journal, WithoutAFileReportsArePublishedOnly) {
  // Without open() no file is written, yet the callback still runs.
  append(Json{{"url", "https://v/1"}});
  EXPECT_EQ(published.size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace tav::testing
