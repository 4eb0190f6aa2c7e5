/*
 * Tests the rules that turn record and job fields into file system names. safe_path_component
 * cleans one path component, and job_video_target and job_project_folder place a job's videos
 * under the output folder or the project folder. safe_video_name names a loose video from account,
 * title, index and the address's extension, and sort_by_slot_order ranks records for slots.
 */
#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/text.h"
#include "desk/videos/video_names.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

TEST(SafePathComponent, ReplacesStripsCutsAndFallsBack) {
  struct Case {
    Json value;
    std::string fallback;
    std::string expected;
  } cases[] = {
      {"My:Project", "项目", "My_Project"},
      {"a<b>c\"d/e\\f|g?h*i", "项目", "a_b_c_d_e_f_g_h_i"},
      {"  ..__名字__.. ", "项目", "名字"},
      {"... . ..", "视频", "视频"},
      {"", "项目", "项目"},
      {nullptr, "项目", "项目"},
      {"../../etc", "项目", "etc"},
      {"第一\n组\t", "项目", "第一_组"},
      {std::string(150, 'x'), "项目", std::string(100, 'x')},
      {12, "项目", "12"},
  };
  // Reserved and control characters become "_", and leading and trailing spaces, dots and
  // underscores are stripped. For example, "../../etc" becomes ".._.._etc" and then "etc". An
  // empty result takes the fallback, and the length is cut to 100.
  for (const auto& c : cases) {
    EXPECT_EQ(safe_path_component(c.value, c.fallback), c.expected) << c.value.dump();
  }
  // The cut counts characters, not bytes.
  std::string hundred_and_one;
  for (int i = 0; i < 101; ++i) hundred_and_one += "镜";
  // 101 three-byte characters are cut to 100 characters, not 100 bytes.
  EXPECT_EQ(code_point_length(safe_path_component(hundred_and_one)), 100u);
}

TEST(JobVideoTarget, BuildsOutputProjectEpisodeAndLabel) {
  const fs::path project = u8_path("/work/项目A");
  Json job = {{"project_name", "My:Project"}, {"project_dir", path_text(project)}, {"output_dir", ""}};
  Json record = {{"episode", 3}, {"segment_label", "3-2"}, {"global_segment", 5}};
  // With an empty output_dir, videos go under project_dir in a fixed subfolder named by the
  // cleaned project name. Episode 3 becomes EP03, and the file is the label plus .mp4.
  EXPECT_EQ(job_video_target(job, record),
            project / u8_path("Tavrine工作台_无水印视频") / "My_Project" / "EP03" / "3-2.mp4");

  struct Case {
    Json record;
    std::string episode_folder;
    std::string file;
  } cases[] = {
      {{{"episode", 12}, {"segment_label", "12-1"}}, "EP12", "12-1.mp4"},
      {{{"episode", 123}, {"segment_label", "x"}}, "EP123", "x.mp4"},
      {{{"episode", 0}, {"segment_label", "视频4"}}, "未分集", "视频4.mp4"},
      {{{"segment_label", ". . ."}, {"global_segment", 7}}, "未分集", "视频.mp4"},
      {{{"segment_label", ""}, {"global_segment", 7}}, "未分集", "视频7.mp4"},
      {{{"episode", "2"}}, "EP02", "视频0.mp4"},
      {{{"segment_label", "v1.2.3"}}, "未分集", "v1.2.3.mp4"},
  };
  // Episodes are padded to two digits, and episode 0 or none goes to the unnumbered folder. A
  // label that cleans to nothing takes the plain fallback word, while an empty label builds one
  // from global_segment (7 gives 视频7, none gives 视频0). The text episode "2" gives EP02, and dots
  // inside a label are kept.
  job["output_dir"] = "/out";
  for (const auto& c : cases) {
    EXPECT_EQ(job_video_target(job, c.record),
              u8_path("/out/My_Project") / u8_path(c.episode_folder) / u8_path(c.file))
        << c.record.dump();
  }

  // Without a project name the folder's last component names the project; without a folder ".".
  Json unnamed = {{"project_dir", "/data/分镜:项目/"}, {"output_dir", ""}};
  // The last component of project_dir names the project: the trailing slash is ignored and ":"
  // becomes "_".
  EXPECT_EQ(job_project_folder(unnamed),
            u8_path("/data/分镜:项目/") / u8_path("Tavrine工作台_无水印视频") / u8_path("分镜_项目"));
  Json nothing = Json::object();
  // With no fields at all, the folder is "." and the project name is the fallback.
  EXPECT_EQ(job_project_folder(nothing), fs::path(".") / u8_path("Tavrine工作台_无水印视频") / u8_path("项目"));
}

TEST(SafeVideoName, NameIndexAndExtension) {
  struct Case {
    Json record;
    long long index;
    std::string expected;
  } cases[] = {
      {{{"account_name", "甲"}, {"title", "海边"}, {"url", "https://v.example/a/b.MOV?x=1"}}, 1, "甲_海边_1.mov"},
      {{{"account_name", "甲"}, {"title", "海边"}, {"url", "https://v.example/a/b.webm#t"}}, 2, "甲_海边_2.webm"},
      {{{"account_name", "甲"}, {"title", "海边"}, {"url", "https://v.example/a/b.m4v"}}, 3, "甲_海边_3.m4v"},
      {{{"account_name", "甲"}, {"title", "海边"}, {"url", "https://v.example/a/b.avi"}}, 4, "甲_海边_4.mp4"},
      {{{"account_name", "甲"}, {"title", "a/b:c"}, {"url", "https://v.example/play?file=x.mov"}}, 1, "甲_a_b_c_1.mp4"},
      {{{"url", "https://v.example/v.mp4"}}, 5, "账号_豆包视频_5.mp4"},
      // The path ends before "?" and "#", and without a "/" after the host there is none.
      {{{"account_name", "甲"}, {"title", "t"}, {"url", "http://h?x=/a.mov"}}, 1, "甲_t_1.mp4"},
      {{{"account_name", "甲"}, {"title", "t"}, {"url", "http://h#/a.webm"}}, 1, "甲_t_1.mp4"},
      {{{"account_name", "甲"}, {"title", "t"}, {"url", "https://h.example:8443/v/a.webm"}}, 1, "甲_t_1.webm"},
      {{{"account_name", "甲"}, {"title", "t"}, {"url", "https://cdn.mov"}}, 1, "甲_t_1.mp4"},
      {{{"account_name", "甲"}, {"title", std::string(200, 't')}, {"url", "https://v.example/v"}},
       1,
       "甲_" + std::string(118, 't') + ".mp4"},
  };
  // Only mov, webm, m4v and mp4 extensions are kept, lower-cased; others become .mp4. The
  // extension is read only from the address path, so a query, a fragment or a host such as cdn.mov
  // does not count. The name before the extension is cut to 120 characters, which here drops the
  // index. A missing account or title takes a default.
  for (const auto& c : cases) EXPECT_EQ(safe_video_name(c.record, c.index), c.expected) << c.record.dump();
}

TEST(SlotOrder, SourceOrderThenArrivalThenId) {
  Json records = Json::array({
      {{"id", "video_b"}, {"capture_sequence", 1}},                         // no order
      {{"id", "video_a"}, {"capture_sequence", 1}},                         // no order, same arrival
      {{"id", "video_c"}, {"capture_sequence", 4}, {"source_order", "2"}},  // text holding 2
      {{"id", "video_d"}, {"capture_sequence", 3}, {"source_order", 1.9}},  // cut to 1
      {{"id", "video_e"}, {"capture_sequence", 2}, {"source_order", "x"}},  // unreadable
      {{"id", "video_f"}, {"capture_sequence", 9}, {"source_order", 1}},    // ties with d, arrives later
      {{"id", "video_g"}, {"capture_sequence", 0}, {"source_order", 18446744073709551615ULL}},
      {{"id", "video_h"}, {"capture_sequence", 5}, {"source_order", Json::array()}},
  });
  std::vector<Json*> pointers;
  for (auto& r : records) pointers.push_back(&r);
  sort_by_slot_order(pointers);
  std::vector<std::string> ids;
  for (auto* r : pointers) ids.push_back((*r)["id"]);
  // d and f share order 1 (d's 1.9 is cut to 1) and are ranked by arrival, 3 before 9; c's text
  // "2" comes next. The unordered, unreadable and array orders follow by capture_sequence, with a
  // and b tied at 1 and split by id. g, holding the largest 64-bit unsigned value, ranks after all
  // of them.
  EXPECT_EQ(ids, (std::vector<std::string>{"video_d", "video_f", "video_c", "video_a", "video_b", "video_e", "video_h",
                                           "video_g"}));
}

}  // namespace
}  // namespace tav
