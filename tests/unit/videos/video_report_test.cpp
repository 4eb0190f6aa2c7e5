/*
 * Checks parse_video_report's loose reading of a report body, and that the journal form made by
 * video_report_json reads back to an equal report. It also checks which reports are recordable,
 * and that a report replayed from its journal form stores the same record. One table of cases
 * feeds the first two tests.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "common/json_limits.h"
#include "desk/videos/video_report.h"
#include "tests/unit/videos/video_fixture.h"

namespace tav {

// gtest finds this through the tav namespace, so a failing comparison prints the report as compact
// JSON.
void PrintTo(const VideoReport& report, std::ostream* out) { *out << compact_json(video_report_json(report)); }

namespace testing {
namespace {

struct Case {
  const char* name;
  Json body;
  VideoReport expected;
};

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<Case> cases() {
  // One hundred thousand copies of one wide character, to show that parsing does not cut a title.
  const std::string huge = repeated("视", 100000);
  // The table expects the following. Non-object bodies give a default report. url, poster_url,
  // title and source are trimmed, title of a full-width space too, while account_id and vid stay
  // as sent. Numbers and literals become text such as "1.0" and "True", and containers become
  // compact JSON. A false account_id becomes "False" while other false values stay unset, and
  // unknown keys are dropped.
  return {
      {"an array", Json::array({Json{{"account_id", "acc_1"}, {"url", "https://v/a"}}}), {}},
      {"a text", "https://v/a", {}},
      {"a number", 7, {}},
      {"null", nullptr, {}},
      {"an empty object", Json::object(), {}},
      {"texts as given, trimmed where the record trims",
       Json{{"account_id", " acc_1 "},
            {"url", " \n https://v/a.mp4\t"},
            {"job_id", "job_a"},
            {"poster_url", " https://v/a.jpg "},
            {"title", "  标题　"},
            {"vid", " v1 "},
            {"source", " site "},
            {"watermark_free", true},
            {"source_order", Json{{"row", 2}}},
            {"key", "secret"},
            {"extra", "ignored"}},
       {.account_id = " acc_1 ",
        .url = "https://v/a.mp4",
        .job_id = "job_a",
        .poster_url = "https://v/a.jpg",
        .title = "标题",
        .vid = " v1 ",
        .source = "site",
        .watermark_free = true,
        .source_order = Json{{"row", 2}}}},
      {"numbers and literals where texts are expected",
       Json{{"account_id", 42},
            {"url", 7},
            {"job_id", 5},
            {"poster_url", 1.0},
            {"title", 123},
            {"vid", 2.5},
            {"source", true},
            {"watermark_free", 1},
            {"source_order", 3}},
       {.account_id = "42",
        .url = "7",
        .job_id = "5",
        .poster_url = "1.0",
        .title = "123",
        .vid = "2.5",
        .source = "True",
        .watermark_free = true,
        .source_order = 3}},
      {"false values read as not given",
       Json{{"account_id", false},
            {"url", nullptr},
            {"job_id", 0},
            {"poster_url", ""},
            {"title", false},
            {"vid", Json::array()},
            {"source", 0},
            {"watermark_free", "no"}},
       {.account_id = "False", .url = "", .watermark_free = false}},
      {"containers become their JSON text",
       Json{{"account_id", Json::array({"acc_1"})}, {"title", Json::array({"a"})}, {"vid", Json{{"v", 1}}}},
       {.account_id = "[\"acc_1\"]", .title = "[\"a\"]", .vid = "{\"v\":1}"}},
      {"a blank title falls back to the topic", Json{{"title", "   "}, {"topic_title", " 话题 "}}, {.title = "话题"}},
      {"neither title nor topic", Json{{"title", ""}, {"topic_title", " "}}, {.title = DEFAULT_VIDEO_TITLE}},
      {"loose flags", Json{{"watermark_free", " YES "}}, {.watermark_free = true}},
      {"flag in Chinese", Json{{"watermark_free", "是"}}, {.watermark_free = true}},
      {"a huge title is kept whole until recording", Json{{"title", " " + huge + " "}}, {.title = huge}},
  };
}

TEST(VideoReport, ParsesEachMemberWithTheLooseRules) {
  for (const auto& c : cases()) EXPECT_EQ(parse_video_report(c.body), c.expected) << c.name;
}

TEST(VideoReport, TheJournalFormReadsBackEqual) {
  for (const auto& c : cases()) {
    const VideoReport report = parse_video_report(c.body);
    // Parsing the compact text again takes the same path a journal line takes on replay.
    const Json line = parse_json(compact_json(video_report_json(report)));
    EXPECT_EQ(parse_video_report(line), report) << c.name;
  }
}

TEST(VideoReport, OnlyAnAccountAndAnHttpAddressAreRecordable) {
  const struct {
    Json body;
    bool recordable;
  } table[] = {
      {Json{{"account_id", "acc_1"}, {"url", " https://v/a "}}, true},
      {Json{{"account_id", "acc_1"}, {"url", "http://v/a"}}, true},
      {Json{{"account_id", "acc_1"}, {"url", "HTTPS://v/a"}}, false},
      {Json{{"account_id", "acc_1"}, {"url", "ftp://v/a"}}, false},
      {Json{{"account_id", "acc_1"}}, false},
      {Json{{"account_id", ""}, {"url", "https://v/a"}}, false},
      {Json{{"account_id", nullptr}, {"url", "https://v/a"}}, false},
      {Json{{"url", "https://v/a"}}, false},
  };
  for (const auto& row : table) EXPECT_EQ(parse_video_report(row.body).recordable(), row.recordable) << row.body.dump();
}

TEST(VideoReport, AReplayedReportStoresTheSameRecord) {
  VideoFixture f;
  // The cut leaves a space at the end: cutting before the journal would lose it on replay.
  const std::string title = std::string(179, 'x') + " tail";
  const Json body{{"account_id", "acc_1"},
                  {"url", "https://v.example/a.mp4"},
                  {"topic_title", title},
                  {"source_order", Json::array({1, "2"})},
                  {"watermark_free", "1"}};
  const VideoReport direct = parse_video_report(body);
  f.library->record_video(direct);
  Json recorded = f.videos()[0];
  // The title comes from topic_title and is cut to 180 characters when recorded, leaving 179 x's
  // and the space.
  EXPECT_EQ(recorded["title"], std::string(179, 'x') + " ");

  // Emptying the list makes the replay add a new record instead of updating the first one.
  f.videos() = Json::array();
  f.library->record_video(parse_video_report(parse_json(compact_json(video_report_json(direct)))));
  Json replayed = f.videos()[0];
  // The two records get different ids, so both drop id before their texts are compared.
  for (Json* record : {&recorded, &replayed}) record->erase("id");
  EXPECT_EQ(replayed.dump(), recorded.dump());
}

}  // namespace
}  // namespace testing
}  // namespace tav
