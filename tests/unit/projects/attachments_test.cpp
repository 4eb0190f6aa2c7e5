/*
 * Checks how a group folder's files become an ordered upload list, either from leading numbers in
 * the file names or from a JSON manifest in the folder, and how file kinds are told from
 * extensions. expect_attachments compares name, kind and number in order, and it also requires
 * each upload_position to equal the entry's 1-based index. error_of yields a refusal's message for
 * the string comparisons.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/paths.h"
#include "desk/core/user_error.h"
#include "desk/projects/attachments.h"
#include "desk/projects/file_kinds.h"
#include "desk/projects/manifest_import.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/projects/project_test_support.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::make_tree;
using testing::TempDir;

struct Want {
  const char* name;
  const char* kind;
  long long number;
};

void expect_attachments(const std::vector<Attachment>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].number, want[i].number) << i;
    // Positions run 1, 2, 3 in list order, whatever the numbers are.
    EXPECT_EQ(got[i].upload_position, static_cast<long long>(i + 1)) << i;
  }
}

using testing::error_of;

TEST(NumberedAttachments, NumberedFirstThenTheRestInNaturalOrder) {
  TempDir dir;
  make_tree(dir.path(), {{"g/3.png", "333"},
                         {"g/1.jpg", "1"},
                         {"g/cover10.png", ""},
                         {"g/cover9.PNG", ""},
                         {"g/2.mp3", ""},
                         {"g/\u3000１２ 全角.webp", ""},  // Unicode white space and digits
                         {"g/提示词.txt", "分镜段落"},
                         {"g/sub/0.png", ""}});
  // Numbered files come first, ordered by number, then unnumbered media in natural order; the text
  // file and the subfolder's file are left out.
  const NumberedAttachments got = numbered_folder_attachments(dir / "g");
  // An unnumbered file gets its upload position as its number, so cover9 is fifth and cover10
  // sixth.
  expect_attachments(got.attachments, {{"1.jpg", "image", 1},
                                       {"2.mp3", "audio", 2},
                                       {"3.png", "image", 3},
                                       {"\u3000１２ 全角.webp", "image", 12},
                                       {"cover9.PNG", "image", 5},
                                       {"cover10.png", "image", 6}});
  // The two unnumbered covers set this flag.
  EXPECT_TRUE(got.has_unnumbered);
  EXPECT_EQ(got.attachments[2].size, 3u);
  // The path is the file's full path with native separators.
  EXPECT_EQ(got.attachments[2].path, path_text((dir / "g/3.png").make_preferred()));

  make_tree(dir.path(), {{"h/0.png", ""}, {"h/7.wav", ""}});
  // A leading 0 is a valid number, and since every file is numbered the flag stays false.
  const NumberedAttachments zero = numbered_folder_attachments(dir / "h");
  expect_attachments(zero.attachments, {{"0.png", "image", 0}, {"7.wav", "audio", 7}});
  EXPECT_FALSE(zero.has_unnumbered);

  // Leading numbers of every shape: blank first, letters after the digits, digits of two scripts.
  make_tree(dir.path(), {{"k/ 7.png", ""}, {"k/12a.png", ""}, {"k/4５.png", ""}, {"k/-3.png", ""}, {"k/a1.png", ""}});
  // A leading blank is skipped, letters may follow the digits, and ASCII and full-width digits
  // combine into one number (45). A minus sign or a leading letter leaves the file unnumbered, so
  // those two follow at positions 4 and 5.
  const NumberedAttachments shapes = numbered_folder_attachments(dir / "k");
  expect_attachments(shapes.attachments, {{" 7.png", "image", 7},
                                          {"12a.png", "image", 12},
                                          {"4５.png", "image", 45},
                                          {"-3.png", "image", 4},
                                          {"a1.png", "image", 5}});
}

TEST(NumberedAttachments, Refusals) {
  TempDir dir;
  make_tree(dir.path(), {{"dup/01.png", ""},
                         {"dup/1.wav", ""},
                         {"dup/2.png", ""},
                         {"dup/002.mp3", ""},
                         {"dup/5.png", ""},
                         {"dup/3.png", ""},  // three times, named once
                         {"dup/03.jpg", ""},
                         {"dup/003.wav", ""},
                         {"none/提示词.txt", "x"},
                         {"none/sub/1.png", ""}});
  // Leading zeros do not make numbers differ, and each repeated number is named once, in ascending
  // order, however often it occurs.
  EXPECT_EQ(error_of([&] { numbered_folder_attachments(dir / "dup"); }), "dup 的素材文件名前缀编号重复：1, 2, 3");
  // A folder holding only a prompt file and a subfolder has nothing to upload, because subfolders
  // are not searched.
  EXPECT_EQ(error_of([&] { numbered_folder_attachments(dir / "none"); }), "none 没有可上传的图片或音频");
}

TEST(Manifest, FirstManifestInNaturalOrder) {
  TempDir dir;
  make_tree(dir.path(), {{"g/调用清单.JSON", "{}"},
                         {"g/素材调用清单10.json", "{}"},
                         {"g/素材调用清单2.json", "{}"},
                         {"g/调用清单.txt", "{}"},
                         {"h/a.json", "{}"}});
  // The extension's case does not matter and a .txt is no manifest; among several matches, natural
  // order puts 2 before 10, and the first one wins.
  EXPECT_EQ(find_group_manifest(dir / "g"), dir / "g/素材调用清单2.json");
  // A .json file without the manifest name in it is not found.
  EXPECT_FALSE(find_group_manifest(dir / "h"));
}

TEST(Manifest, ImagesAudioSegmentsAndEpisodes) {
  TempDir dir;
  make_tree(dir.path(), {{"shared/cover.png", ""},
                         {"g/a.png", ""},
                         {"g/b.png", ""},
                         {"g/unlisted.png", ""},
                         {"g/y.mp3", ""},
                         {"g/z.mp3", ""},
                         {"g/w10.mp3", ""},
                         {"g/w9.wav", ""}});
  // Entries with an empty file or that are not objects are skipped, and a number may be a numeric
  // string. A key holding a non-list is ignored, a listed audio file that does not exist is
  // skipped, the second listing of y.mp3 adds nothing, and an image listed under audio is not
  // taken as audio.
  const std::string manifest = R"({
    "group": "自定义组名",
    "assets": [{"file": "b.png", "number": 2}, {"file": "a.png", "number": "1"}, {"file": ""}, "not an object",
               {"file": "../shared/cover.png", "number": 3}],
    "audio_assets": "not a list",
    "audio_files": [{"file": "z.mp3", "number": 2}, {"file": "y.mp3"}, {"file": "gone.mp3", "number": 1}],
    "audios": [{"file": "./y.mp3", "number": 9}],
    "audio": [{"file": "a.png"}],
    "segments": [{"episode": 1, "episode_segment": 2, "global_segment": "2", "scene": "乙"}, 5, {"scene": "丙"},
                 {"global_segment": 1, "episode": 1, "episode_segment": 1, "scene": "甲"}],
    "segment_count": 3,
    "episodes": [1, "x"]
  })";
  make_tree(dir.path(), {{"g/调用清单.json", manifest}});
  // Audio without a number sorts as 0 but reports its upload position as its number, as y.mp3 at 4
  // shows.
  const ManifestGroup got = import_group_manifest(dir / "g", dir / "g/调用清单.json");
  EXPECT_EQ(got.group, "自定义组名");
  // Images by number (the one outside the folder is still listed), listed audio by number
  // (absent = 0 comes first), then the folder's other audio in natural order.
  expect_attachments(got.attachments, {{"a.png", "image", 1},
                                       {"b.png", "image", 2},
                                       {"cover.png", "image", 3},
                                       {"y.mp3", "audio", 4},
                                       {"z.mp3", "audio", 2},
                                       {"w9.wav", "audio", 6},
                                       {"w10.mp3", "audio", 7}});
  // A path leading out of the group folder is kept, resolved to the shared file.
  EXPECT_EQ(got.attachments[2].path, path_text((dir / "shared/cover.png").make_preferred()));
  // The non-object segment is dropped, and the rest are sorted by global_segment, a numeric string
  // included.
  ASSERT_EQ(got.segments.size(), 3u);
  // A segment with episode and episode_segment is labelled by the two joined with a hyphen.
  EXPECT_EQ(got.segments[0].label, "1-1");
  EXPECT_EQ(got.segments[0].scene, "甲");
  EXPECT_EQ(got.segments[1].label, "1-2");
  EXPECT_EQ(got.segments[2].label, "视频3");  // position 3 in the array, the number 5 counted
  EXPECT_EQ(got.segments[2].scene, "丙");
  // segment_count matches the three kept segments, so there is no refusal.
  EXPECT_EQ(got.declared, 3);
  // episodes is passed through as given, text items included.
  EXPECT_EQ(got.episodes, (Json{1, "x"}));
}

TEST(Manifest, UnreadableManifestCountsAsEmpty) {
  TempDir dir;
  make_tree(dir.path(), {{"g/调用清单.json", "{broken"}, {"g/1.png", ""}, {"g/voice.wav", ""}});
  const ManifestGroup got = import_group_manifest(dir / "g", dir / "g/调用清单.json");
  // Broken JSON counts as an empty manifest: no images are listed, so 1.png is not attached, while
  // the folder's audio still is.
  expect_attachments(got.attachments, {{"voice.wav", "audio", 1}});
  EXPECT_EQ(got.group, "");
  EXPECT_EQ(got.episodes, Json::array());
}

TEST(Manifest, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1, 2]", "g 的调用清单格式错误"},
      {R"({"assets": [{"file": "a.png", "number": 1}, {"file": "b.png", "number": "1"}]})", "g 的图片调用编号存在重复"},
      {R"({"assets": [{"file": "a.png"}, {"file": "b.png", "number": 0}]})", "g 的图片调用编号存在重复"},
      {R"({"assets": [{"file": "a.png", "number": 1}, {"file": "nope.png", "number": 2}]})",
       "g 缺少图片资产：nope.png"},
      {R"({"assets": [{"file": "v.mp3"}]})", "g 缺少图片资产：v.mp3"},
      {R"({"assets": [{"file": "a.png", "number": "第一"}]})", "g 的调用清单中 number 不是数字：第一"},
      {R"({"segments": [{}, {}, {}], "segment_count": 5})", "g 的 segment_count=5，但 segments 实际为 3"},
      {R"({"segment_count": [5]})", "g 的调用清单中 segment_count 不是数字：[5]"},
  };
  // Each case writes one manifest beside a.png, b.png and v.mp3 and expects its refusal; a missing
  // number counts as 0, so it clashes with an explicit 0, just as 1 clashes with "1".
  for (const auto& [manifest, message] : cases) {
    TempDir dir;
    make_tree(dir.path(), {{"g/a.png", ""}, {"g/b.png", ""}, {"g/v.mp3", ""}, {"g/调用清单.json", manifest}});
    EXPECT_EQ(error_of([&] { import_group_manifest(dir / "g", dir / "g/调用清单.json"); }), message) << manifest;
  }
}

TEST(FileKinds, ByExtensionInAnyCase) {
  const struct {
    const char* name;
    bool image, audio, prompt;
  } cases[] = {
      {"01.png", true, false, false},     {"02.JpEg", true, false, false},   {"cover.WEBP", true, false, false},
      {"03.Mp3", false, true, false},     {"旁白.flac", false, true, false}, {"分镜词.TXT", false, false, true},
      {"说明.docx", false, false, true},  {"a.png.md", false, false, true},  {".png", false, false, false},
      {"png", false, false, false},       {"a.png ", false, false, false},  {"a.ｐｎｇ", false, false, false},
      {"a.pngx", false, false, false},    {"a.", false, false, false},       {"a.p\xffg", false, false, false},
  };
  // Only the last extension counts, matched without regard to ASCII case. A name that is only an
  // extension, a trailing blank, full-width letters, a longer extension, an empty extension and
  // non-text bytes each match no kind.
  for (const auto& c : cases) {
    EXPECT_EQ(is_image_file(c.name), c.image) << c.name;
    EXPECT_EQ(is_audio_file(c.name), c.audio) << c.name;
    EXPECT_EQ(is_prompt_file(c.name), c.prompt) << c.name;
    // A media file is exactly an image or an audio file, so prompt files are not media.
    EXPECT_EQ(is_media_file(c.name), c.image || c.audio) << c.name;
  }
}

}  // namespace
}  // namespace tav
