/*
 * Tests the prompt-file helpers on small trees built by make_tree: decoding a prompt into
 * normalised text, scoring a candidate file from its name and its marker words, choosing one file
 * per group folder, and deciding whether a folder counts as group material. Expected scores are
 * exact, so they fix the weight of each name and marker.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/paths.h"
#include "desk/core/user_error.h"
#include "desk/projects/prompt_files.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/projects/project_test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::make_tree;
using testing::TempDir;

using testing::error_of;

// A BOM is dropped, ideographic and plain spaces are trimmed at both ends, and every CR, CRLF or
// LF becomes "\n".
TEST(PromptRead, DecodesAndNormalises) {
  TempDir dir;
  make_tree(dir.path(), {
                            {"bom.txt", "\xEF\xBB\xBF\u3000 第一行\r\n第二行\r第三行\n \u3000"},
                            // GB18030 of 分镜段落1/2】海边 CR LF 第二行
                            {"gb.txt",
                             "\xB7\xD6\xBE\xB5\xB6\xCE\xC2\xE4"
                             "1/2\xA1\xBF\xBA\xA3\xB1\xDF\x0D\x0A"
                             "\xB5\xDA\xB6\xFE\xD0\xD0"},
                            {"bad.md", "\xFF\xFF\xFF"},
                            {"w.docx", "\n段一\r\n"},
                            {"ends.txt", "一\r\r\n二\r\n\r三\r"},  // CR CRLF, CRLF CR, a CR last
                        });
  EXPECT_EQ(read_project_prompt(dir / "bom.txt"), "第一行\n第二行\n第三行");
  EXPECT_EQ(read_project_prompt(dir / "gb.txt"), "分镜段落1/2】海边\n第二行");
  EXPECT_EQ(read_project_prompt(dir / "w.docx"), "段一");
  // CR then CRLF is two breaks and gives an empty line, CRLF then CR likewise, and the final CR
  // leaves no trailing empty line.
  EXPECT_EQ(read_project_prompt(dir / "ends.txt"), "一\n\n二\n\n三");
  // Undecodable bytes and a missing file give the same message, which names only the file, not its
  // full path.
  EXPECT_EQ(error_of([&] { read_project_prompt(dir / "bad.md"); }), "无法读取提示词文件：bad.md");
  EXPECT_EQ(error_of([&] { read_project_prompt(dir / "missing.txt"); }), "无法读取提示词文件：missing.txt");
}

// The expected scores add up: a prompt-like name gives 40, the 分镜段落 marker gives 100, seedance in
// any case gives 20, and words such as 镜头 and 画面 give 4 each.
TEST(PromptScore, NameAndMarkers) {
  TempDir dir;
  const testing::FileTable files = {
      {"notes.txt", "随便写点"},
      {"分镜词.txt", "x"},
      {"My_PROMPT.md", "x"},
      {"a.txt", "分镜段落"},
      {"b.txt", "SeeDance 镜头镜头镜头 画面"},  // each word counts once
      {"提示词.txt", "分镜段落 SEEDANCE 镜头 视频 生成 片段 画面 对白"},
      {"提示词.docx", ""},                            // replaced below by a non-ZIP file
      {"c.txt", "\xBE\xB5\xCD\xB7\xBB\xAD\xC3\xE6"},  // GB18030 of 镜头画面
      {"d.txt", "\xFF\xFF"},
      {"e.txt", "\u017Feedance"},  // folds to "seedance"
      {"f.txt", "\u00DFeedance"},  // "sseedance"
      {"g.txt", "镜头SeEdAnCe"},
      {"h.txt", "SEEDANC"},
  };
  make_tree(dir.path(), files);
  testing::write_file(dir / "提示词.docx", "not a zip");
  // 提示词.txt is 40 + 100 + 20 + 4 × 6 = 184; b.txt is 20 + 4 + 4 = 28 because 镜头 counts once; the
  // .docx that is no ZIP keeps only its name's 40, and h.txt stops one letter short of a match.
  const std::pair<const char*, int> expected[] = {
      {"notes.txt", 0},    {"分镜词.txt", 40},  {"My_PROMPT.md", 40}, {"a.txt", 100}, {"b.txt", 28},
      {"提示词.txt", 184}, {"提示词.docx", 40}, {"c.txt", 8},         {"d.txt", 0},   {"e.txt", 20},
      {"f.txt", 20},       {"g.txt", 24},       {"h.txt", 0},
  };
  for (const auto& [name, score] : expected) EXPECT_EQ(project_prompt_score(dir / u8_path(name)), score) << name;
}

// g1: the .txt scores 164 against 160 for the .docx, so score wins over preference; g2: equal
// scores, so the preference decides, and an unknown preference acts like txt.
TEST(PromptChoice, ScoreThenPreferenceThenSizeThenName) {
  TempDir dir;
  // 164 for the .txt beats 160 for the .docx even when Word documents are preferred.
  make_tree(dir.path(), {{"g1/提示词.txt", "分镜段落 seedance 镜头"},
                         {"g1/提示词.docx", "分镜段落 seedance"},
                         {"g2/分镜词.txt", "分镜段落"},
                         {"g2/分镜词.docx", "分镜段落"},
                         {"g3/b.txt", "镜头 longer"},
                         {"g3/a.md", "镜头"},
                         {"g4/p10.txt", "镜头"},
                         {"g4/p9.txt", "镜头"}});
  EXPECT_EQ(project_prompt_file(dir / "g1", "docx", ""), dir / "g1/提示词.txt");
  EXPECT_EQ(project_prompt_file(dir / "g2", "docx", ""), dir / "g2/分镜词.docx");
  EXPECT_EQ(project_prompt_file(dir / "g2", "txt", ""), dir / "g2/分镜词.txt");
  EXPECT_EQ(project_prompt_file(dir / "g2", "anything", ""), dir / "g2/分镜词.txt");
  // Both g3 files score 4, so the larger file wins over name order.
  EXPECT_EQ(project_prompt_file(dir / "g3", "txt", ""), dir / "g3/b.txt");   // larger first
  // Natural order puts p9 before p10, where plain string order would put p10 first.
  EXPECT_EQ(project_prompt_file(dir / "g4", "txt", ""), dir / "g4/p9.txt");  // natural name
}

TEST(PromptChoice, ExplicitFileAndRefusals) {
  TempDir dir;
  make_tree(dir.path(), {{"g/best.txt", "分镜段落"}, {"elsewhere/mine.md", "x"}, {"g/01.png", ""}, {"empty/", ""}});
  // An explicit path may point outside the group folder; it is normalised lexically, so the ".."
  // step is removed.
  EXPECT_EQ(project_prompt_file(dir / "g", "txt", path_text(dir / "elsewhere/../elsewhere/mine.md")),
            dir / "elsewhere/mine.md");
  const std::string missing = path_text(dir / "g/none.txt");
  EXPECT_EQ(error_of([&] { project_prompt_file(dir / "g", "txt", missing); }), "g 指定的提示词文件不存在：" + missing);
  // An existing file that is not a prompt document is refused with the same "does not exist"
  // message as a missing one.
  EXPECT_EQ(error_of([&] { project_prompt_file(dir / "g", "txt", path_text(dir / "g/01.png")); }),
            "g 指定的提示词文件不存在：" + path_text(dir / "g/01.png"));
  EXPECT_EQ(error_of([&] { project_prompt_file(dir / "empty", "txt", ""); }),
            "empty 没有找到可读取的 TXT/MD/DOCX 文档");
}

// A folder is material when it holds a prompt scoring at least 8 plus media directly inside it, or
// a manifest file, which counts alone and is matched regardless of the case of its extension.
TEST(ProjectMaterial, ThresholdManifestAndMedia) {
  TempDir dir;
  make_tree(dir.path(), {
                            {"weak/notes.txt", "镜头"},  // 4: not enough
                            {"weak/1.png", ""},
                            {"eight/notes.txt", "镜头和画面"},  // 8: enough
                            {"eight/1.png", ""},
                            {"nomedia/提示词.txt", "分镜段落"},
                            {"manifest/素材调用清单.JSON", "{}"},  // a manifest alone is material
                            {"deep/提示词.txt", "分镜段落"},
                            {"deep/sub/1.png", ""},  // media of a sub-folder do not count
                        });
  EXPECT_FALSE(folder_has_project_material(dir / "weak"));
  EXPECT_TRUE(folder_has_project_material(dir / "eight"));
  EXPECT_FALSE(folder_has_project_material(dir / "nomedia"));
  EXPECT_TRUE(folder_has_project_material(dir / "manifest"));
  EXPECT_FALSE(folder_has_project_material(dir / "deep"));
  // A missing folder is simply not material and raises no error.
  EXPECT_FALSE(folder_has_project_material(dir / "missing"));
}

}  // namespace
}  // namespace tav
