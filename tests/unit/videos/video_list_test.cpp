/*
 * Tests the pure functions behind the video list. build_video_list groups records by account and
 * builds the summary line, and video_cell_text renders one cell. selected_video_records turns
 * selected groups and videos into record indices. video_open_address screens an address before it
 * is opened, and save_folder_problem checks a target folder. Groups hold indices into the records
 * array they were built from.
 */
#include <gtest/gtest.h>

#include "common/paths.h"
#include "desk/core/user_error.h"
#include "desk/videos/video_list.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

Json accounts() {
  return Json::array({Json{{"id", "acc_1"}, {"name", "甲"}}, Json{{"id", "acc_2"}, {"name", "乙"}},
                      Json{{"id", "acc_3"}, {"name", "丙"}}});
}

// Newest first, as the library keeps them.
Json records() {
  // Index 3 is not an object; v1, v6 and v7 belong to an account that is no longer registered, and
  // v5 has no account.
  return Json::array({
      Json{{"id", "v0"}, {"account_id", "acc_2"}, {"title", "海边"}, {"url", "https://x/0.mp4"}},
      Json{{"id", "v1"}, {"account_id", "acc_gone"}, {"account_name", "旧号"}, {"saved_at", "2026-01-01 08:00:00"}},
      Json{{"id", "v2"}, {"account_id", "acc_1"}, {"saved_at", "2026-01-01 09:00:00"}},
      "not a record",
      Json{{"id", "v4"}, {"account_id", "acc_2"}, {"title", 42}},
      Json{{"id", "v5"}},  // no account at all
      Json{{"id", "v6"}, {"account_id", "acc_gone"}},
      Json{{"id", "v7"}, {"account_id", "acc_gone"}, {"account_name", "旧号"}},
  });
}

TEST(VideoList, GroupsRegisteredAccountsThenHistoryInFirstSeenOrder) {
  const VideoListView view = build_video_list(records(), accounts());
  ASSERT_EQ(view.groups.size(), 6u);
  struct Expect {
    bool history;
    std::string text;
    std::vector<std::size_t> records;
  };
  // Registered accounts come first, in registry order, each with its count. History groups follow
  // in first-seen order, keyed by account id and stored name together: v6 shares v1's account id
  // but has no name, so it gets its own group after v5's.
  const std::vector<Expect> expected = {
      {false, "甲（1）", {2}},
      {false, "乙（2）", {0, 4}},
      {false, "丙（0）", {}},  // an account without videos still has its row
      {true, "旧号（历史记录 2）", {1, 7}},
      {true, "历史账号（历史记录 1）", {5}},
      {true, "历史账号（历史记录 1）", {6}},  // same missing name, other account id
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view.groups[i].history, expected[i].history);
    EXPECT_EQ(video_group_text(view.groups[i]), expected[i].text);
    EXPECT_EQ(view.groups[i].records, expected[i].records);
  }
  EXPECT_EQ(video_group_count_text(view.groups[2]), "共 0 个视频");
  // The summary counts 3 accounts, 7 records (the non-object excluded), 2 saved (v1 and v2) and 4
  // in history groups (v1, v7, v5 and v6).
  EXPECT_EQ(view.summary, "账号 3 个  ·  视频 7 个  ·  已保存 2 个  ·  历史账号记录 4 个");
  EXPECT_NE(view.groups[4].key(), view.groups[5].key());
  // ids keeps one entry per array element, and the non-object gives "None".
  EXPECT_EQ(view.ids, (std::vector<std::string>{"v0", "v1", "v2", "None", "v4", "v5", "v6", "v7"}));

  // Values of other types read as their text, as the cells read them.
  const VideoListView typed = build_video_list(
      Json::array({Json{{"saved_at", 0}, {"account_id", 3}, {"id", 12}}, Json{{"account_id", "3"}, {"saved_at", ""}}}),
      Json::array({Json{{"id", 3}, {"name", "丁"}}}));
  ASSERT_EQ(typed.groups.size(), 1u);
  EXPECT_EQ(typed.groups[0].records, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(typed.ids, (std::vector<std::string>{"12", "None"}));
  EXPECT_EQ(typed.summary, "账号 1 个  ·  视频 2 个  ·  已保存 1 个");

  const VideoListView only_registered = build_video_list(Json::array({records()[0]}), accounts());
  EXPECT_EQ(only_registered.summary, "账号 3 个  ·  视频 1 个  ·  已保存 0 个");
  // A records value that is not an array, with null accounts, gives an empty view.
  EXPECT_EQ(build_video_list(Json::object(), Json()).summary, "账号 0 个  ·  视频 0 个  ·  已保存 0 个");
}

TEST(VideoList, CellTextsOfOddRecords) {
  const Json odd{{"title", "第一行\n第二行"}, {"created_at", 5}, {"url", "ftp://x"}, {"job_id", "job_1"}};
  struct Case {
    Json record;
    int column;
    std::size_t position;
    std::string text;
  };
  // The tree column shows position plus one. Titles turn newlines into spaces and take the default
  // when empty. Non-text values show as their text. The saved column follows saved_at. The url
  // column shows any text as it is.
  const std::vector<Case> cases = {
      {Json::object(), video_col_tree, 0, "视频 1"},
      {Json::object(), video_col_tree, 41, "视频 42"},
      {Json::object(), video_col_title, 0, "豆包生成视频"},
      {Json{{"title", ""}}, video_col_title, 0, "豆包生成视频"},
      {odd, video_col_title, 0, "第一行 第二行"},
      {Json{{"title", 42}}, video_col_title, 0, "42"},
      {odd, video_col_created, 0, "5"},
      {odd, video_col_saved, 0, "未保存"},
      {Json{{"saved_at", "2026-01-01 08:00:00"}}, video_col_saved, 0, "已保存"},
      {odd, video_col_url, 0, "ftp://x"},
      {Json::object(), video_col_url, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump() + " column " + std::to_string(c.column));
    EXPECT_EQ(video_cell_text(c.record, c.column, c.position), c.text);
  }
}

TEST(VideoList, SaveStateShowsTheProgressOfARunningOrderedDownload) {
  const DownloadProgressText progress = [](const std::string& job) -> std::optional<std::string> {
    if (job == "job_1") return download_progress_text(3, 8);
    return std::nullopt;
  };
  EXPECT_EQ(video_cell_text(Json{{"job_id", "job_1"}}, video_col_saved, 0, progress), "下载中 3/8");
  EXPECT_EQ(video_cell_text(Json{{"job_id", "job_2"}}, video_col_saved, 0, progress), "未保存");
  // saved_at takes precedence over a running download's progress.
  EXPECT_EQ(video_cell_text(Json{{"job_id", "job_1"}, {"saved_at", "x"}}, video_col_saved, 0, progress), "已保存");
  EXPECT_EQ(video_cell_text(Json::object(), video_col_saved, 0, progress), "未保存");
}

TEST(VideoList, SelectionOfGroupsAndVideos) {
  const VideoListView view = build_video_list(records(), accounts());
  struct Case {
    const char* name;
    std::vector<std::size_t> groups;
    std::vector<std::size_t> videos;
    std::vector<std::size_t> expected;
  };
  // Results come sorted and without duplicates. Selecting a history group adds nothing, so its
  // videos must be picked one by one, and a group index out of range is ignored.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}},
      {"videos in list order", {}, {7, 0, 2}, {0, 2, 7}},
      {"an account group takes all its records", {1}, {}, {0, 4}},
      {"a group and one of its videos: each once", {1}, {4, 2}, {0, 2, 4}},
      {"a history group adds nothing", {3}, {}, {}},
      {"videos of a history group one by one", {3}, {7}, {7}},
      {"an empty account group", {2}, {}, {}},
      {"a group index out of range", {99}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selected_video_records(view, c.groups, c.videos), c.expected);
  }
}

TEST(VideoList, OnlyHttpAddressesAreOpened) {
  EXPECT_EQ(video_open_address(Json{{"url", "https://v.example/a.mp4"}}), "https://v.example/a.mp4");
  EXPECT_EQ(video_open_address(Json{{"url", "HTTP://v.example/a"}}), "HTTP://v.example/a");
  // An option-like text, file and javascript addresses, and a missing or non-text url all raise
  // UserError; only http and https, in any letter case, are returned.
  for (const Json& bad : {Json{{"url", "--remote-debugging-port=9222"}}, Json{{"url", "file:///etc/passwd"}},
                          Json{{"url", "javascript:alert(1)"}}, Json::object(), Json{{"url", 7}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(video_open_address(bad), UserError);
  }
}

TEST(VideoList, SaveFolderProblemsNameTheFolder) {
  testing::TempDir home;
  const auto fresh = home.path() / "新" / "子目录";
  // Empty text means no problem: the missing folders are created and left empty.
  EXPECT_EQ(save_folder_problem(fresh), "");
  EXPECT_TRUE(std::filesystem::is_directory(fresh));
  EXPECT_TRUE(std::filesystem::is_empty(fresh)) << "the check leaves nothing behind";
  testing::write_file(home.path() / "文件", "x");
  // A path under an ordinary file cannot be created, so the message starts with the fixed prefix
  // and includes the path's text.
  const std::string problem = save_folder_problem(home.path() / "文件" / "下");
  EXPECT_EQ(problem.rfind("无法创建保存目录 ", 0), 0u) << problem;
  EXPECT_NE(problem.find(path_text(home.path() / "文件" / "下")), std::string::npos);
}

}  // namespace
}  // namespace tav
