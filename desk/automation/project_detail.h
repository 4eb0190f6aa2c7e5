#pragma once
// The project detail page as values: the working copy of the opened project, the rows of its
// group table with their live status, the account selection and its debounced mapping, the row
// account commit, group moves, and saving and starting through the owners. The Qt page draws
// rows() and forwards every edit here; it keeps no rules of its own. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/automation/group_runtime.h"
#include "desk/core/context.h"

namespace tav {

class AccountRegistry;
class JobQueue;
class JobStore;
class ProjectStore;
class Scheduler;
struct ProjectEdit;

inline constexpr std::int64_t DETAIL_SELECTION_DEBOUNCE_MS = 80;
inline constexpr std::int64_t DETAIL_REFRESH_MS = 5000;
inline constexpr const char* DETAIL_PLACEHOLDER = "从项目中心新建或打开项目后，将在这里显示详情。";
inline constexpr const char* DETAIL_FIRST_STATUS = "请导入目录并选择账号";
inline constexpr const char* DETAIL_NO_FOLDER = "项目已创建；请点击“导入所选目录”选择本项目素材";
inline constexpr const char* ACCOUNT_UNSET = "未选择";
inline constexpr const char* ACCOUNT_MISSING = "账号不存在";

// Labels and values of the two read-only choices, in display order.
struct ChoiceOption {
  const char* label;
  const char* value;
};
const std::vector<ChoiceOption>& prompt_preference_options();
const std::vector<ChoiceOption>& assignment_mode_options();
// The value of a label; `fallback` for an unknown label. And the label of a value ("" unknown).
std::string choice_value(const std::vector<ChoiceOption>& options, const std::string& label, const char* fallback);
std::string choice_label(const std::vector<ChoiceOption>& options, const std::string& value);

// The working copy: what the page's entries, choices and lists hold.
struct DetailCopy {
  std::string project_id;
  std::string name;
  std::string project_dir;
  std::string prompt_preference = "txt";       // value
  std::string assignment_mode = "sequential";  // value
  bool auto_submit = true;
  bool auto_download = true;
  std::string output_dir;
  std::vector<std::string> selected_accounts;  // account ids, registry order
  Json groups = Json::array();                 // {folder, group, prompt_file}
  Json mappings = Json::object();              // folder (or name) -> account id or name
  std::optional<Json> inspection;              // the last successful reading
};

struct DetailGroupRow {
  std::string name;
  std::string prompt;  // file name of the prompt file
  long long images = 0;
  long long audio = 0;
  long long videos = 0;
  std::string account;  // name, ACCOUNT_UNSET or ACCOUNT_MISSING
  GroupRuntime runtime;
};

// How the stored record stands against the copy the page started from.
enum class Freshness { same, changed, gone };

// What a folder reading needs; taken on the UI thread, run anywhere.
struct ScanRequest {
  std::string project_dir;
  Json groups;
  std::string preference;
};

class ProjectDetail {
 public:
  ProjectDetail(Context& ctx, AccountRegistry& accounts, ProjectStore& projects, JobStore& jobs, JobQueue& queue,
                Scheduler& scheduler);
  ~ProjectDetail();
  ProjectDetail(const ProjectDetail&) = delete;
  ProjectDetail& operator=(const ProjectDetail&) = delete;

  bool opened() const { return opened_; }
  DetailCopy& copy() { return copy_; }
  const DetailCopy& copy() const { return copy_; }

  // Steps 1, 3, 4 of opening: cancels the refresh and the pending selection, the working copy
  // from the record, no inspection.
  void open(const Json& record);

  // Rescan in two halves so the reading may run off the UI thread. Without a folder there is
  // nothing to read: clear_scan() empties the table and returns the status text.
  std::optional<ScanRequest> scan_request() const;
  std::string clear_scan();
  // The reading's result becomes the group list and the table; returns the status text.
  std::string apply_inspection(Json inspection);
  // Both halves on this thread; throws the reading's failure with nothing changed.
  std::string rescan();
  static Json read_folder(const ScanRequest& request);

  // The table; what has failed so far is what later updates compare with.
  std::vector<DetailGroupRow> rows();
  // Only the runtime column.
  std::vector<GroupRuntime> runtimes() const;
  // The runtime column for a redraw, and the status-line text for groups that failed since the
  // last table or update ("" when none did).
  struct RuntimeUpdate {
    std::vector<GroupRuntime> runtimes;
    std::string notice;
  };
  RuntimeUpdate runtime_update();
  // The account list changed elsewhere: accounts that are gone leave the selection.
  void accounts_changed();
  // Where the runtime column learns the progress of running ordered downloads.
  void set_download_progress(JobDownloadProgress progress) { download_progress_ = std::move(progress); }
  // Where a row's "继续下载" goes (the video library's continue_job_download, which throws
  // UserError when it cannot).
  void set_download_continuation(std::function<void(const std::string& job_id)> fn) {
    continue_download_ = std::move(fn);
  }
  // "继续下载" of the row's group; the status text. Throws UserError.
  std::string continue_group_download(std::size_t row);
  std::string account_cell(std::size_t row) const;

  // The user changed the account list: applied after DETAIL_SELECTION_DEBOUNCE_MS without a
  // further change; `applied` gets the status text ("" when nothing happened).
  void user_selected_accounts(std::vector<std::string> ids, std::function<void(const std::string&)> applied);
  void cancel_pending_selection();
  // The pending selection applied to the mapping at once; "" without an inspection.
  std::string apply_selected_accounts();

  // A row's account choice: the mapping, the selection and the mode; returns
  // "已设置：{group} → {account}". Throws UserError.
  std::string commit_group_account(std::size_t row, const std::string& account_selector);
  // The row's account record; throws UserError.
  Json group_account(std::size_t row) const;
  const Json& group_at(std::size_t row) const;  // throws "没有找到所选分组"

  // Group list edits (callers rescan afterwards). A move returns the new row, or nullopt at an end.
  std::optional<std::size_t> move_group(std::size_t row, int delta);
  void remove_group(std::size_t row);
  // false when the folder (as an absolute path) is already a group.
  bool add_group(const std::string& folder);
  void drop_last_group();
  // A new source folder: clears groups and mapping, defaults the output folder.
  void set_source_folder(const std::string& folder);

  // What saving writes: accounts that no longer exist are neither in the pool nor mapped.
  ProjectEdit edit() const;
  Freshness freshness() const;
  // Saves the edit; "项目已保存 · {n} 个分组". Throws.
  std::string save();
  // Save, then the whole project; the status text. Writes the log.
  std::string start_project();
  // Save, then a dry run; {status text, dialog lines}.
  std::pair<std::string, std::string> preview_project();
  // One group on the account of its row; the status text. Writes the log.
  std::string start_single_group(std::size_t row);
  // "已停止项目自动投喂；..." to the log.
  void stop_project();

  // The 5000 ms refresh: `tick` redraws and says whether the group table still exists.
  void start_periodic_refresh(std::function<bool()> tick);
  void stop_periodic_refresh();
  bool refresh_armed() const { return refresh_ != nullptr; }

 private:
  JobDownloadProgress download_progress_;
  std::function<void(const std::string&)> continue_download_;
  void arm_refresh();
  std::string mapped_account_key(const Json& group) const;
  bool account_exists(const std::string& id_or_name) const;
  std::vector<std::string> failed_keys(const std::vector<GroupRuntime>& runtime) const;
  void rebase();

  Context& ctx_;
  AccountRegistry& accounts_;
  ProjectStore& projects_;
  JobStore& jobs_;
  JobQueue& queue_;
  Scheduler& scheduler_;
  bool opened_ = false;
  DetailCopy copy_;
  Json base_record_;  // the stored record as the copy last matched it
  std::vector<std::string> failed_;  // folders of the groups shown failed at the last look
  std::shared_ptr<TimerHandle> debounce_;
  std::shared_ptr<TimerHandle> refresh_;
  std::function<bool()> refresh_tick_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav
