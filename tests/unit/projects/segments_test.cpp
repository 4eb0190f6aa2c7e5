/*
 * Tests segments_from_prompt, which turns prompt text into numbered video segments with episode,
 * per-episode ordinal, global number, label and scene, together with the declared total and the
 * list of episodes seen. Episodes come from EP lines or, failing those, from the group name;
 * segments come from 分镜段落 n/m markers or from a sentence that declares a count. split_prompt_lines
 * is checked on its own for every line break it accepts.
 */
#include <gtest/gtest.h>

#include <limits>

#include "desk/core/user_error.h"
#include "desk/projects/segments.h"

namespace tav {
namespace {

// One expected segment; label and scene are compared as text against the Segment members.
struct Expected {
  long long episode, ordinal, global;
  const char* label;
  const char* scene;
};

// ASSERT stops at a size mismatch so the loop never indexes past the segments returned.
void expect_segments(const PromptSegments& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.segments.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Segment& s = got.segments[i];
    EXPECT_EQ(s.episode, want[i].episode) << i;
    EXPECT_EQ(s.episode_segment, want[i].ordinal) << i;
    EXPECT_EQ(s.global_segment, want[i].global) << i;
    EXPECT_EQ(s.label, want[i].label) << i;
    EXPECT_EQ(s.scene, want[i].scene) << i;
  }
}

// The per-episode ordinal restarts at each EP line while the global number follows the marker, and
// declared is taken from the "/4" part.
TEST(Segments, EpisodeLinesNumberSegmentsPerEpisode) {
  const PromptSegments got =
      segments_from_prompt("EP01\n【分镜段落1/4】海边\n\n  【分镜段落2/4】  \nEP02\n【分镜段落3/4】山顶", "第一组");
  expect_segments(got, {{1, 1, 1, "1-1", "海边"}, {1, 2, 2, "1-2", ""}, {2, 1, 3, "2-1", "山顶"}});
  EXPECT_EQ(got.declared, 4);
  EXPECT_EQ(got.episodes, (std::vector<long long>{1, 2}));
}

// With no episode anywhere, every segment has episode 0 and a 视频N label, and equal numbers keep
// their text order.
TEST(Segments, SceneMarkersBreaksAndUnicodeClasses) {
  // Every line break of the text kinds; ideographic spaces and full-width digits in the marker;
  // "]" closes like "】"; no closing bracket leaves no scene; sorted by number, stable.
  const std::string prompt =
      "开场 分镜段落\u3000３ /\u30005 ] 夜景\u2028"
      "分镜段落2/5 没有括号的描述\u2029"
      "【分镜段落1/5】甲】乙\x0B"
      "分镜段落1/5】重复编号\x1C"
      "EP09 分镜段落4/5】 同行集数\u0085"
      "分镜段落5/6】结束";
  const PromptSegments got = segments_from_prompt(prompt, "无集数");
  // Both segments numbered 1 stay in prompt order, and the EP09 on the same line as a marker still
  // sets the episode for it and for the line after.
  expect_segments(got, {{0, 0, 1, "视频1", "甲】乙"},
                        {0, 0, 1, "视频1", "重复编号"},
                        {0, 0, 2, "视频2", ""},
                        {0, 0, 3, "视频3", "夜景"},
                        {9, 1, 4, "9-1", "同行集数"},
                        {9, 2, 5, "9-2", "结束"}});
  // declared is 6 because the last marker says /6 while the others say /5.
  EXPECT_EQ(got.declared, 6);
  EXPECT_EQ(got.episodes, (std::vector<long long>{9}));
}

TEST(Segments, MarkerLinesOfEveryShape) {
  // Plain ASCII markers are read directly, the rest by the Unicode patterns: both must agree.
  struct Case {
    const char* line;
    long long global;
    long long declared;
    const char* scene;
  };
  const std::vector<Case> cases = {
      {"【分镜段落3/10】镜头", 3, 10, "镜头"},
      {"分镜段落 3 / 10 ] 夜", 3, 10, "夜"},
      {"分镜段落\t3\t/\t10", 3, 10, ""},
      {"分镜段落x 分镜段落2/3】乙", 2, 3, "乙"},  // the first mention is no marker
      {"分镜段落12３/4】丙", 123, 4, "丙"},       // digits going on in another script
      {"分镜段落1/2３】丁", 1, 23, "丁"},
      {"分镜段落1 /\u30002】戊", 1, 2, "戊"},
      {"前缀]分镜段落1/2 后】己", 1, 2, "己"},
      {"分镜段落1/2 a]b】c", 1, 2, "b】c"},
      {"分镜段落1/2\x01】庚", 1, 2, "庚"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const PromptSegments got = segments_from_prompt(c.line, "组");
    ASSERT_EQ(got.segments.size(), 1u);
    EXPECT_EQ(got.segments[0].global_segment, c.global);
    EXPECT_EQ(got.declared, c.declared);
    EXPECT_EQ(got.segments[0].scene, c.scene);
  }
  // A missing number on either side, a letter for the number, or a dash for the slash makes the
  // line no marker at all.
  for (const char* none : {"分镜段落1/", "分镜段落/2】", "分镜段落 a/2", "分镜段落1-2】"}) {
    EXPECT_TRUE(segments_from_prompt(none, "组").segments.empty()) << none;
  }
}

// An EP line counts only when it begins with EP and names exactly one episode; otherwise the group
// name EP02 supplies episode 2 until "ep 06" switches to 6.
TEST(Segments, EpisodeLinesMustStartAndHoldOneEpisode) {
  const PromptSegments got =
      segments_from_prompt("回顾 EP03\n分镜段落1/3\nEP04 和 EP05 对照\n分镜段落2/3\nep 06\n分镜段落3/3", "EP02");
  expect_segments(got, {{2, 1, 1, "2-1", ""}, {2, 2, 2, "2-2", ""}, {6, 1, 3, "6-1", ""}});
  EXPECT_EQ(got.episodes, (std::vector<long long>{2, 6}));
}

// A sentence declaring a count expands into that many empty segments when no marker line exists.
TEST(Segments, DeclaredCountWithoutSegmentLines) {
  const PromptSegments plain = segments_from_prompt("本集一共 6 个片段，注意节奏", "第一组");
  EXPECT_EQ(plain.declared, 6);
  ASSERT_EQ(plain.segments.size(), 6u);
  EXPECT_EQ(plain.segments[0].label, "视频1");
  EXPECT_EQ(plain.segments[5].label, "视频6");
  EXPECT_EQ(plain.segments[5].global_segment, 6);

  // The group name EP07 gives the expanded segments episode 7 and labels 7-1 and 7-2.
  const PromptSegments ep = segments_from_prompt("共\u30002个分镜", "EP07");
  expect_segments(ep, {{7, 1, 1, "7-1", ""}, {7, 2, 2, "7-2", ""}});

  // Two episodes in the name: no single episode to number by.
  EXPECT_EQ(segments_from_prompt("共 2 个片段", "EP1-EP2").segments[1].label, "视频2");

  const PromptSegments none = segments_from_prompt("只有描述，没有编号", "EP07");
  EXPECT_EQ(none.declared, 0);
  EXPECT_TRUE(none.segments.empty());

  // A count on segment lines wins over the sentence, and lines never get expanded.
  const PromptSegments lines = segments_from_prompt("一共 9 个片段\n分镜段落1/2", "g");
  EXPECT_EQ(lines.declared, 2);
  EXPECT_EQ(lines.segments.size(), 1u);
}

// An oversized declared count is refused with a UserError that names the group; 10000 is still
// expanded in full.
TEST(Segments, AnAbsurdDeclaredCountIsRefusedNotExpanded) {
  try {
    segments_from_prompt("共 99999999999 个片段", "组X");
    FAIL();
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("组X"), std::string::npos);
  }
  EXPECT_EQ(segments_from_prompt("共 10000 个片段", "g").segments.size(), 10000u);
}

// A digit from another script continues the number, so EP1 followed by the Arabic-Indic three
// reads 13, and a number too large for long long is clamped to its maximum.
TEST(Segments, EpisodeLines) {
  const struct {
    const char* line;
    std::vector<long long> episodes;
  } cases[] = {
      {"EP01", {1}},         {"ep7 海边", {7}},     {"EP0012：夜", {12}},   {"EP00", {0}},
      {"EP 3", {3}},         {"Ep\t04", {4}},       {"EP1\u0663", {13}},  {"EP1 与 EP2", {}},
      {"EP1EP1", {}},        {"EPX", {}},           {"E P1", {}},          {"第EP1集", {}},
      {"EP１", {1}},         {"EP99999999999999999999", {std::numeric_limits<long long>::max()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segments_from_prompt(c.line, "组").episodes, c.episodes) << c.line;
  }
}

// Each listed control or separator ends a line, CRLF counts as one break, and a final break adds
// no empty line.
TEST(Segments, LineSplittingMatchesTextLineBreaks) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_prompt_lines("a\r\nb\rc\nd\x0C"
                               "e\x1D"
                               "f\x1E"
                               "g\u0085h\x0Bi\x1Cj\u2028k\u2029l"),
            (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}));
  EXPECT_EQ(split_prompt_lines("a\n\nb\n"), (Lines{"a", "", "b"}));
  // Every break at every place within a longer text (the scan goes eight bytes at a time).
  for (const std::string_view brk : {"\n", "\r\n", "\x1E", "\u0085", "\u2029"}) {
    // Lead lengths 0 to 16 place each break at every offset of an eight-byte block and its
    // neighbour.
    for (std::size_t lead = 0; lead < 17; ++lead) {
      const std::string first = std::string(lead, 'a') + "镜头“海”";
      const std::string text = first + std::string(brk) + "中文中文中文中文—\xC2\xA0" + std::string(brk) + "尾";
      EXPECT_EQ(split_prompt_lines(text), (Lines{first, "中文中文中文中文—\xC2\xA0", "尾"})) << lead;
    }
  }
  // Tabs, other scripts and broken bytes stay inside their line.
  EXPECT_EQ(split_prompt_lines("\t分镜\x1F\xFF\xC2x\n尾"), (Lines{"\t分镜\x1F\xFF\xC2x", "尾"}));
}

}  // namespace
}  // namespace tav
