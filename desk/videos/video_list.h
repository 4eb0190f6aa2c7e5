#pragma once
// The video list page as values: its groups (registered accounts, then the records of accounts
// that are gone), the texts of every row and of the summary line, what a selection stands for,
// and which record a double click opens. The Qt model draws these over the library's records
// without copying them; it keeps no rules of its own. UI thread only.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json_store.h"

namespace tav {

inline constexpr const char* VIDEO_DEFAULT_TITLE = "豆包生成视频";
inline constexpr const char* VIDEO_HISTORY_NAME = "历史账号";

// Columns of the table: tree, title, discovery time, save state, address.
enum VideoListColumn : int { video_col_tree = 0, video_col_title, video_col_created, video_col_saved, video_col_url };
inline constexpr int VIDEO_LIST_COLUMNS = 5;

struct VideoListGroup {
  bool history = false;
  std::string account_id;
  std::string name;                  // registered name, or the recorded one ("历史账号" when none)
  std::vector<std::size_t> records;  // positions in the record list, list order
  // A group is known again after a rebuild by this key.
  std::string key() const;
};

struct VideoListView {
  std::vector<VideoListGroup> groups;
  std::string summary;
  // The id text of every record position ("None" without one): a selection is kept by id.
  std::vector<std::string> ids;
};

// `download_progress` gives the text of a job whose ordered download runs ("下载中 3/8"), or
// nothing; it may be empty.
using DownloadProgressText = std::function<std::optional<std::string>(const std::string& job_id)>;

// Groups and the summary line. Entries of `records` that are not objects are left out.
VideoListView build_video_list(const Json& records, const Json& accounts);

// "{name}（{n}）" or "{name}（历史记录 {n}）", and "共 {n} 个视频".
std::string video_group_text(const VideoListGroup& group);
std::string video_group_count_text(const VideoListGroup& group);

// The text of a video row's cell; `position` counts from 0 within its group. Line breaks and
// tabs in outside texts read as spaces so a row stays one line.
std::string video_cell_text(const Json& record, int column, std::size_t position,
                            const DownloadProgressText& download_progress = {});

// `selected_video_records`: the record positions of the selected video rows and of every
// selected account group (a selected history group adds nothing), in list order, each once.
std::vector<std::size_t> selected_video_records(const VideoListView& view, const std::vector<std::size_t>& groups,
                                                const std::vector<std::size_t>& videos);

// The address a record opens at; UserError when it is not an http(s) address (such a text
// would reach the browser's command line as a switch).
std::string video_open_address(const Json& record);

// "" when files can be written into `folder` (made with its parents when missing), else what
// failed, naming the folder.
std::string save_folder_problem(const std::filesystem::path& folder);

// "下载中 {done}/{total}".
std::string download_progress_text(long long done, long long total);

}  // namespace tav
