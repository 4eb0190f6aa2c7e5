/*
 * Turns the library's records and the registered accounts into the list page's values.
 * build_video_list walks the records once: each object record's position goes to its registered
 * account's group, or else to a history group keyed by account id and recorded name, while videos
 * and saved ones are counted for the summary line. The view's ids hold an id text for every
 * position, so a selection can be found again after a rebuild. The row texts read records by those
 * positions, and selected_video_records turns picked rows and groups into positions.
 */
#include "desk/videos/video_list.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "common/crypto.h"
#include "common/paths.h"
#include "desk/core/user_error.h"

namespace tav {

namespace {

// Records come from the extension: anything may be missing or of another type.
std::string field(const Json& record, const char* key) {
  // A string is returned as it is and null reads as empty; any other type goes through value_text,
  // so a numeric account id still finds its group.
  const Json& value = member(record, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value_text(value);
}

std::string one_line(std::string text) {
  for (char& ch : text) {
    // Each of these characters is replaced one for one, so the text keeps its length.
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  }
  return text;
}

// A field's value is not empty (as field() reads it), without copying the text.
bool filled(const Json& value) {
  // Strings are checked by reference; any other non-null value still builds its text, matching
  // what field() would return.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.is_null() && !value_text(value).empty();
}

bool saved(const Json& record) { return filled(member(record, "saved_at")); }

// The members a rebuild reads of every record, found in one walk over its keys.
struct ListedMembers {
  const Json* id;
  const Json* account_id;
  const Json* saved_at;
};

ListedMembers listed_members(const Json& record) {
  // A static null, so a pointer to an absent key stays valid and reads as an empty field.
  static const Json none;
  ListedMembers found{&none, &none, &none};
  bool id = false;
  bool account_id = false;
  bool saved_at = false;
  // Callers pass only objects. Each flag keeps the first match of its key, and the walk covers
  // every key once.
  for (const auto& [name, value] : record.get_ref<const Json::object_t&>()) {
    if (!id && name == "id") {
      found.id = &value;
      id = true;
    } else if (!account_id && name == "account_id") {
      found.account_id = &value;
      account_id = true;
    } else if (!saved_at && name == "saved_at") {
      found.saved_at = &value;
      saved_at = true;
    }
  }
  return found;
}

// Account ids looked up by view: a rebuild reads one for each of 10,000 records.
struct TextHash {
  using is_transparent = void;
  // With is_transparent and std::equal_to<>, find() takes a string_view without building a
  // std::string for each record.
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

bool begins_with_ascii_nocase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char ch = text[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// The "h"/"a" mark keeps a history group apart from a registered one with the same id and name.
std::string VideoListGroup::key() const { return (history ? "h\x1f" : "a\x1f") + account_id + "\x1f" + name; }

VideoListView build_video_list(const Json& records, const Json& accounts) {
  VideoListView view;
  // Account id to group index. With a duplicate id, emplace keeps the first group's index, so the
  // later group gets no records.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> registered;
  if (accounts.is_array()) {
    for (const Json& account : accounts) {
      VideoListGroup group;
      group.account_id = field(account, "id");
      group.name = field(account, "name");
      registered.emplace(group.account_id, view.groups.size());
      view.groups.push_back(std::move(group));
    }
  }
  const std::size_t first_history = view.groups.size();
  std::unordered_map<std::string, std::size_t> history;
  std::vector<VideoListGroup> history_groups;
  long long videos = 0;
  long long saved_count = 0;
  long long history_count = 0;
  if (records.is_array()) {
    view.ids.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Json& record = records[i];
      // A non-object entry still gets an id, which keeps ids aligned with positions, but it is
      // counted in no group and in no total.
      if (!record.is_object()) {
        view.ids.push_back(value_text(member(record, "id")));
        continue;
      }
      const ListedMembers members = listed_members(record);
      view.ids.push_back(members.id->is_string() ? members.id->get_ref<const std::string&>() : value_text(*members.id));
      ++videos;
      if (filled(*members.saved_at)) ++saved_count;
      const Json& id_value = *members.account_id;
      std::string id_text;  // an id that is no text, as field() gives it
      // id_text has to outlive the string_view made from it below, so it is declared in the loop
      // body.
      if (!id_value.is_string()) id_text = field(record, "account_id");
      const std::string_view account_id =
          id_value.is_string() ? std::string_view(id_value.get_ref<const std::string&>()) : std::string_view(id_text);
      if (const auto it = registered.find(account_id); it != registered.end()) {
        view.groups[it->second].records.push_back(i);
        continue;
      }
      ++history_count;
      std::string name = field(record, "account_name");
      if (name.empty()) name = VIDEO_HISTORY_NAME;
      // One gone account recorded under two names gives two groups; records with no name share the
      // group "历史账号" of their id.
      const std::string key = std::string(account_id) + '\x1f' + name;
      auto [it, added] = history.emplace(key, history_groups.size());
      if (added) {
        VideoListGroup group;
        group.history = true;
        group.account_id = std::string(account_id);
        group.name = name;
        history_groups.push_back(std::move(group));
      }
      history_groups[it->second].records.push_back(i);
    }
  }
  // History groups follow the registered ones, in the order their first record appears.
  view.groups.reserve(first_history + history_groups.size());
  for (auto& group : history_groups) view.groups.push_back(std::move(group));
  // The account count is the number of registered groups; the history part is added only when some
  // record matched no registered account.
  view.summary = "账号 " + std::to_string(first_history) + " 个  ·  视频 " + std::to_string(videos) +
                 " 个  ·  已保存 " + std::to_string(saved_count) + " 个";
  if (history_count > 0) view.summary += "  ·  历史账号记录 " + std::to_string(history_count) + " 个";
  return view;
}

std::string video_group_text(const VideoListGroup& group) {
  const std::string n = std::to_string(group.records.size());
  // A group "A" with 3 records reads "A（3）", or "A（历史记录 3）" when it is a history group.
  return one_line(group.name) + (group.history ? "（历史记录 " + n + "）" : "（" + n + "）");
}

std::string video_group_count_text(const VideoListGroup& group) {
  return "共 " + std::to_string(group.records.size()) + " 个视频";
}

std::string video_cell_text(const Json& record, int column, std::size_t position,
                            const DownloadProgressText& download_progress) {
  switch (column) {
    case video_col_tree:
      return "视频 " + std::to_string(position + 1);
    case video_col_title: {
      std::string title = field(record, "title");
      return title.empty() ? VIDEO_DEFAULT_TITLE : one_line(std::move(title));
    }
    case video_col_created:
      return one_line(field(record, "created_at"));
    case video_col_saved: {
      // A saved record shows "已保存" even while its job downloads; progress is asked only when a
      // callback was given and the record has a job id.
      if (saved(record)) return "已保存";
      if (download_progress) {
        const std::string job_id = field(record, "job_id");
        if (!job_id.empty()) {
          if (auto text = download_progress(job_id)) return *text;
        }
      }
      return "未保存";
    }
    case video_col_url:
      return one_line(field(record, "url"));
    default:
      return {};
  }
}

std::vector<std::size_t> selected_video_records(const VideoListView& view, const std::vector<std::size_t>& groups,
                                                const std::vector<std::size_t>& videos) {
  // Out-of-range and history group indices add nothing. Sorting and unique put the positions in
  // list order and count a video picked both directly and through its group once.
  std::vector<std::size_t> chosen = videos;
  for (std::size_t g : groups) {
    if (g >= view.groups.size() || view.groups[g].history) continue;
    chosen.insert(chosen.end(), view.groups[g].records.begin(), view.groups[g].records.end());
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

std::string video_open_address(const Json& record) {
  std::string url = field(record, "url");
  // The scheme check ignores case; an empty address is named "（空）" in the message.
  if (!begins_with_ascii_nocase(url, "http://") && !begins_with_ascii_nocase(url, "https://")) {
    throw UserError("该视频地址不是 http:// 或 https:// 网址，无法打开：" + (url.empty() ? "（空）" : one_line(url)));
  }
  return url;
}

std::string save_folder_problem(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder is no error for create_directories; is_directory catches a file already
  // standing at that path.
  if (ec || !fs::is_directory(folder)) {
    return "无法创建保存目录 " + path_text(folder) + "：" + (ec ? ec.message() : std::string("不是文件夹"));
  }
  // A random name keeps the probe from meeting a file of the user; writing and flushing one byte
  // shows the folder takes writes.
  const fs::path probe = folder / u8_path(".tavrine-write-check-" + random_hex(4));
  {
    std::ofstream out(probe, std::ios::binary);
    out << "x";
    // A probe that could not be opened leaves the stream failed, so this branch also covers a
    // refused create.
    if (!out.flush()) {
      fs::remove(probe, ec);
      return "保存目录不可写入：" + path_text(folder);
    }
  }
  // Removal errors are ignored; the folder passed the check.
  fs::remove(probe, ec);
  return {};
}

std::string download_progress_text(long long done, long long total) {
  return "下载中 " + std::to_string(done) + "/" + std::to_string(total);
}

}  // namespace tav
