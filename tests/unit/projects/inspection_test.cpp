/*
 * Exercises inspect_project_folder, which reads a project folder and returns JSON per upload
 * group: prompt file and text, attachments, counts, segments and warnings. Each test builds a tree
 * with make_tree and inspects it, by discovery from the root or with an explicit group list, then
 * compares chosen members. read_project_folder with narrowed_inspection must equal a fresh
 * inspection of only the kept groups. Other tests pin the messages that refuse a bad folder, and
 * inspection_for_control, which strips prompt text and paths from a full result.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/crypto.h"
#include "common/paths.h"
#include "desk/core/user_error.h"
#include "desk/projects/inspection.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/projects/project_test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::make_tree;
using testing::TempDir;
using testing::tree_snapshot;

using testing::error_of;

// Lists the attachments' name members in the order the inspection gives them.
std::vector<std::string> names_of(const Json& attachments) {
  std::vector<std::string> out;
  for (const Json& a : attachments) out.push_back(a["name"]);
  return out;
}

TEST(Inspection, AFolderThatIsItselfOneGroup) {
  TempDir dir;
  // The emoji counts as one character, so prompt_chars is 12 although the UTF-8 bytes are more;
  // 02.mp3 is given before 01.png to show attachments are ordered by number.
  make_tree(dir.path(), {{"分镜词.txt", "【分镜段落1/3】开场😀"}, {"02.mp3", "mp3"}, {"01.png", "png!"}});
  // Comparing snapshots taken before and after proves the inspection writes nothing to the tree.
  const auto before = tree_snapshot(dir.path());
  const Json r = inspect_project_folder(path_text(dir.path()));
  EXPECT_EQ(tree_snapshot(dir.path()), before) << "the inspection only reads";
  EXPECT_EQ(r["project_dir"], path_text(dir.path()));
  EXPECT_EQ(r["scope"], "single_group");
  ASSERT_EQ(r["groups"].size(), 1u);
  const Json& g = r["groups"][0];
  EXPECT_EQ(g["group"], path_text(dir.path().filename()));
  EXPECT_EQ(g["folder"], path_text(dir.path()));
  EXPECT_EQ(g["import_mode"], "numbered_files");
  EXPECT_EQ(g["manifest_file"], "");
  EXPECT_EQ(g["prompt_file"], path_text(dir / "分镜词.txt"));
  EXPECT_EQ(g["prompt"], "【分镜段落1/3】开场😀");
  EXPECT_EQ(g["prompt_chars"], 12);
  EXPECT_EQ(g["prompt_sha256"], sha256_hex("【分镜段落1/3】开场😀"));
  EXPECT_EQ(names_of(g["attachments"]), (std::vector<std::string>{"01.png", "02.mp3"}));
  // size is the file's byte length: "png!" is 4 bytes.
  EXPECT_EQ(g["attachments"][0]["size"], 4);
  EXPECT_EQ(g["image_count"], 1);
  EXPECT_EQ(g["audio_count"], 1);
  // The marker 1/3 gives segment_count 3, yet only the one marked segment becomes a row and an
  // expected video.
  EXPECT_EQ(g["segment_count"], 3);
  EXPECT_EQ(g["expected_video_count"], 1);
  EXPECT_EQ(g["segments"],
            Json::parse(R"([{"episode":0,"episode_segment":0,"global_segment":1,"label":"视频1","scene":"开场😀"}])"));
  const std::string name = path_text(dir.path().filename());
  // With no manifest the group falls back to numbered_files import, and the warning is prefixed
  // with the group's name.
  EXPECT_EQ(r["warnings"], (Json{name + "：未使用调用清单，已按素材文件名前缀数字严格排序"}));
}

TEST(Inspection, Gb18030PromptIsHashedAsUtf8) {
  TempDir dir;
  // GB18030 of 提示词 followed by 镜头画面 (score 8 with the image beside it).
  make_tree(dir.path(), {{"EP07/p.txt", "\xCC\xE1\xCA\xBE\xB4\xCA\xBE\xB5\xCD\xB7\xBB\xAD\xC3\xE6"},
                         {"EP07/cover.png", ""},
                         {"EP07/共六段.md", "本集一共 6 个片段，视频 画面 镜头"}});
  const Json r = inspect_project_folder(path_text(dir.path()));
  EXPECT_EQ(r["scope"], "recursive_project_root");
  const Json& g = r["groups"][0];
  // The .md scores 16 against 8 and is chosen: 6 segments of episode 7.
  EXPECT_EQ(g["prompt_file"], path_text((dir / "EP07/共六段.md").make_preferred()));
  // The folder name EP07 gives episode 7, so the sixth of six segments is labelled 7-6 instead of
  // the 视频N form.
  EXPECT_EQ(g["expected_video_count"], 6);
  EXPECT_EQ(g["segments"][5]["label"], "7-6");
  EXPECT_EQ(g["episodes"], (Json{7}));
  // Naming the prompt file overrides the scoring and turns scope to custom_groups; the GB18030
  // bytes are decoded first, so text, hash and the count of 7 characters all follow the UTF-8
  // form.
  const Json custom = inspect_project_folder(
      path_text(dir.path()),
      Json::array({Json{{"folder", path_text(dir / "EP07")}, {"prompt_file", path_text(dir / "EP07/p.txt")}}}));
  EXPECT_EQ(custom["scope"], "custom_groups");
  EXPECT_EQ(custom["groups"][0]["prompt"], "提示词镜头画面");
  EXPECT_EQ(custom["groups"][0]["prompt_sha256"], sha256_hex("提示词镜头画面"));
  EXPECT_EQ(custom["groups"][0]["prompt_chars"], 7);
  // cover.png has no number prefix, which brings this second warning.
  EXPECT_EQ(custom["warnings"][1], "EP07：部分素材没有数字前缀，已排在有编号素材之后");
}

TEST(Inspection, ManifestGroupsAndTheirWarnings) {
  TempDir dir;
  make_tree(dir.path(), {{"a/提示词.txt", "分镜段落"},
                         {"a/调用清单.json", R"({"group": "组甲", "assets": [{"file": "x.png"}], "segment_count": 5})"},
                         {"a/x.png", ""},
                         {"b/提示词.docx", "第一段 镜头\n第二段"},
                         {"b/调用清单.json", "{}"},
                         {"b/1.png", ""}});
  // Group b's manifest lists nothing and its folder holds no audio: nothing to upload.
  EXPECT_EQ(error_of([&] { inspect_project_folder(path_text(dir.path())); }), "b 没有可上传的图片或音频");
  // Adding audio is enough for b to pass; its 1.png still stays out of the attachment list below.
  make_tree(dir.path(), {{"b/旁白.m4a", ""}});
  // The third argument prefers DOCX prompts, which is how b's 提示词.docx is chosen.
  const Json r = inspect_project_folder(path_text(dir.path()), Json::array(), "docx");
  ASSERT_EQ(r["groups"].size(), 2u);
  // Manifest values win: the group name 组甲 and segment_count 5 replace the folder name and the
  // count from the prompt.
  EXPECT_EQ(r["groups"][0]["group"], "组甲");
  EXPECT_EQ(r["groups"][0]["import_mode"], "manifest");
  EXPECT_EQ(r["groups"][0]["manifest_file"], path_text((dir / "a/调用清单.json").make_preferred()));
  EXPECT_EQ(r["groups"][0]["expected_video_count"], 5);
  EXPECT_EQ(r["groups"][1]["prompt"], "第一段 镜头\n第二段");
  EXPECT_EQ(names_of(r["groups"][1]["attachments"]), (std::vector<std::string>{"旁白.m4a"}));
  // a states 5 videos, but its prompt has no numbered segments, which gives the only warning.
  EXPECT_EQ(r["warnings"], (Json{"a 有 5 个视频但未识别到逐段编号"}));
}

// A start keeps back the groups its guard refuses without reading the folder again: the narrowed
// reading must be what reading only the kept groups gives, warnings included.
TEST(Inspection, NarrowingEqualsReadingOnlyTheKeptGroups) {
  TempDir dir;
  make_tree(dir.path(), {{"a/提示词.txt", "【分镜段落1/2】甲"},
                         {"a/01.png", ""},
                         {"b/提示词.txt", "没有编号"},
                         {"b/调用清单.json", R"({"assets": [{"file": "1.png"}], "segment_count": 3})"},
                         {"b/1.png", ""},
                         {"c/提示词.txt", "【分镜段落1/1】丙"},
                         {"c/2.png", ""},
                         {"c/x.png", ""}});
  // One reading is stored and narrowed several times below, so each narrowing must work from that
  // stored result alone.
  const FolderReading reading = read_project_folder(path_text(dir.path()), {}, "txt");
  const Json& all = reading.inspection;
  ASSERT_EQ(all["groups"].size(), 3u);
  ASSERT_GE(all["warnings"].size(), 3u) << "every group warns: the narrowing must pick the kept ones";
  // Three masks: drop the middle group, keep only it, and keep all three.
  for (const std::vector<bool>& keep : {std::vector<bool>{true, false, true}, std::vector<bool>{false, true, false},
                                        std::vector<bool>{true, true, true}}) {
    Json kept = Json::array();
    for (std::size_t i = 0; i < keep.size(); ++i) {
      // Each kept group is passed back by folder and prompt file, the form a custom group list
      // takes.
      if (keep[i]) kept.push_back({{"folder", all["groups"][i]["folder"]}, {"prompt_file", all["groups"][i]["prompt_file"]}});
    }
    EXPECT_EQ(narrowed_inspection(reading, keep), inspect_project_folder(path_text(dir.path()), kept, "txt"));
  }
}

TEST(Inspection, RefusalsNameTheFolder) {
  TempDir dir;
  make_tree(dir.path(), {{"manifest_only/调用清单.json", R"({"assets": [{"file": "1.png"}]})"},
                         {"manifest_only/1.png", ""},
                         {"blank/提示词.txt", " \r\n\u3000"},
                         {"blank/1.png", ""},
                         {"badword/提示词.docx", ""},
                         {"badword/1.png", ""},
                         {"ok/提示词.txt", "分镜段落"},
                         {"ok/1.png", ""},
                         {"empty/", ""}});
  // Overwritten so the .docx starts with the zip signature letters but is not a zip.
  testing::write_file(dir / "badword/提示词.docx", "PK but not really");
  const std::string root = path_text(dir.path());
  // Builds a one-group list naming the folder by path, so each refusal below comes from that group
  // alone.
  auto one = [&](const std::string& folder) { return Json::array({path_text(dir / folder)}); };
  EXPECT_EQ(error_of([&] { inspect_project_folder(root, one("manifest_only")); }),
            "manifest_only 没有找到可读取的 TXT/MD/DOCX 文档");
  EXPECT_EQ(error_of([&] { inspect_project_folder(root, one("blank")); }), "blank 的提示词为空");
  EXPECT_NE(
      error_of([&] { inspect_project_folder(root, one("badword")); }).find("badword 的 Word 文档无法读取：提示词.docx"),
      std::string::npos);
  EXPECT_EQ(error_of([&] { inspect_project_folder(path_text(dir / "missing")); }),
            "项目目录不存在：" + path_text(dir / "missing"));
  // A path to a file gets the same message as a missing folder, shown with preferred separators.
  EXPECT_EQ(error_of([&] { inspect_project_folder(path_text(dir / "ok/提示词.txt")); }),
            "项目目录不存在：" + path_text((dir / "ok/提示词.txt").make_preferred()));
  EXPECT_EQ(error_of([&] {
              inspect_project_folder(root, Json{path_text(dir / "ok"), path_text(dir / "nope")});
            }),
            "分组目录不存在：" + path_text(dir / "nope"));
  // The message counts groups from 1, so the first entry lacking a folder is group 1.
  EXPECT_EQ(error_of([&] {
              inspect_project_folder(root, Json::array({Json{{"group", "x"}}}));
            }),
            "第 1 个分组没有指定分组目录");
  // empty/ holds nothing, so discovery finds no group at all.
  EXPECT_EQ(error_of([&] { inspect_project_folder(path_text(dir / "empty")); }),
            "没有找到可导入的分组；请选择项目总目录、分组分集文件夹，或一个包含完整分镜词和素材的分组目录");
  // One bad group ends the whole inspection: no partial result.
  EXPECT_EQ(error_of([&] {
              inspect_project_folder(root, Json{path_text(dir / "ok"), path_text(dir / "blank")});
            }),
            "blank 的提示词为空");
}

TEST(Inspection, ControlResultCarriesNoPromptsOrPaths) {
  TempDir dir;
  make_tree(dir.path(), {{"提示词.txt", "分镜段落1/2 秘密提示词"}, {"1.png", ""}, {"2.wav", ""}});
  const Json full = inspect_project_folder(path_text(dir.path()));
  // The reduced result drops the prompt text and the attachment paths, yet keeps prompt_file, as
  // checked below.
  const Json reduced = inspection_for_control(full);
  const std::string text = reduced.dump();
  EXPECT_EQ(text.find("秘密提示词"), std::string::npos);
  EXPECT_EQ(text.find(path_text(dir / "1.png")), std::string::npos);
  EXPECT_EQ(reduced["project_dir"], full["project_dir"]);
  EXPECT_EQ(reduced["scope"], "single_group");
  const Json& g = reduced["groups"][0];
  // upload_position counts from 1 in attachment order, so 2.wav after 1.png is position 2.
  EXPECT_EQ(g["attachments"][1], (Json{{"name", "2.wav"}, {"kind", "audio"}, {"upload_position", 2}}));
  EXPECT_EQ(g["prompt_file"], path_text(dir / "提示词.txt"));
  for (const char* key : {"group", "episodes", "segment_count", "prompt_chars", "image_count", "audio_count",
                          "expected_video_count", "import_mode", "segments"}) {
    EXPECT_TRUE(g.contains(key)) << key;
  }
  EXPECT_FALSE(g.contains("prompt"));
  EXPECT_FALSE(g.contains("folder"));
}

}  // namespace
}  // namespace tav
