#pragma once
// The live status of one project group on the detail page: which job is the group's, what its
// status and action read, and the tone its row is drawn in. The page only draws these.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json_store.h"

namespace tav {

// The row's text colour by meaning; the widgets look the colour up.
enum class RuntimeTone { normal, failed, busy, done };

struct GroupRuntime {
  std::string status;
  std::string action;  // "启动", "重新生成", "打开" or "继续下载"
  RuntimeTone tone = RuntimeTone::normal;
  std::string reason;  // the job's last message (why it failed, for a failed group); "" without a job
};

// `latest_project_group_job`: the newest job of `project_id` (preview jobs skipped) whose
// group_folder equals `folder` or whose group equals `group`, each only when non-empty.
const Json* latest_project_group_job(const Json& jobs, const std::string& project_id, const std::string& folder,
                                      const std::string& group);

// The same question for many groups: the jobs are read once, then each group is two lookups.
// Holds views into `jobs`, which must not change while it is used.
class LatestGroupJobs {
 public:
  LatestGroupJobs(const Json& jobs, const std::string& project_id);
  const Json* find(std::string_view folder, std::string_view group) const;

 private:
  const Json* jobs_;
  std::unordered_map<std::string_view, std::size_t> by_folder_;  // newest position of each
  std::unordered_map<std::string_view, std::size_t> by_group_;
};

// The progress text of a job whose ordered download runs ("下载中 3/8"), or nothing.
using JobDownloadProgress = std::function<std::optional<std::string>(const std::string& job_id)>;

// `project_group_runtime` for the given job (null: none) at the epoch time `now`. A complete
// group reads "已完成" only once its files are saved (or when it saves none by itself): while its
// ordered download runs it shows the progress, and a paused download shows its state with
// "继续下载" (except while a video waits for its watermark-free address).
GroupRuntime project_group_runtime(const Json* job, double now, const JobDownloadProgress& download = {});

// What the page's status line says about a failed group: "{group} 失败：{reason}"; "" for a
// group that has not failed.
std::string group_failure_text(const std::string& group, const GroupRuntime& runtime);

// The tone of a status text: "失败…"/"已暂停：…" failed, "等待生成…"/"生成中…"/"投喂中…"/"下载中…"
// busy, "已完成…"/"已编号…" done.
RuntimeTone runtime_tone(const std::string& status);

}  // namespace tav
