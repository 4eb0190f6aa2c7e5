/*
 * Serves job prompts and attachment files to request threads from a published snapshot. publish
 * copies the fields these requests use from each job into immutable JobFile objects keyed by job
 * id and account id, then swaps the snapshot pointer under the mutex. find copies the pointer
 * under the lock and searches outside it, so its snapshot stays alive even if a newer one replaces
 * it meanwhile. JobFileRoutes looks jobs up there, checks the attachment index and its path
 * against the job's folder, and hands prompts or files to the Clipboard.
 */
#include "desk/automation/job_files.h"

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/user_error.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<const JobFile> copy_job(const Json& job) {
  auto file = std::make_shared<JobFile>();
  file->id = text_or_empty(member(job, "id"));
  file->account_id = text_or_empty(member(job, "account_id"));
  file->group_folder = text_or_empty(member(job, "group_folder"));
  file->project_dir = text_or_empty(member(job, "project_dir"));
  file->prompt = text_or_empty(member(job, "prompt"));
  const Json& attachments = member(job, "attachments");
  if (attachments.is_array()) {
    for (const auto& a : attachments) {
      // Missing names or paths become empty strings; a non-array attachments member yields no
      // attachments.
      file->attachments.push_back({text_or_empty(member(a, "name")), text_or_empty(member(a, "path"))});
    }
  }
  return file;
}

}  // namespace

void JobFilesDirectory::publish(const Json& jobs) {
  auto snapshot = std::make_shared<Snapshot>();
  if (jobs.is_array()) {
    for (const auto& job : jobs) {
      if (!job.is_object()) continue;
      auto file = copy_job(job);
      // Jobs without an id are left out, so an empty job id never finds anything.
      if (file->id.empty()) continue;
      // emplace keeps an existing key, so the first job in list order with a given pair wins.
      snapshot->emplace(std::make_pair(file->id, file->account_id), std::move(file));
    }
  }
  // The copy is built outside the lock; only the pointer swap is guarded.
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_ = std::move(snapshot);
}

std::shared_ptr<const JobFile> JobFilesDirectory::find(const std::string& job_id, const std::string& account_id) const {
  std::shared_ptr<const Snapshot> snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = snapshot_;
  }
  // The snapshot is never null: it starts as an empty map and publish always makes a new one.
  auto it = snapshot->find({job_id, account_id});
  return it == snapshot->end() ? nullptr : it->second;
}

std::shared_ptr<const JobFile> JobFileRoutes::job(const std::string& job_id, const std::string& account_id) const {
  auto found = job_id.empty() ? nullptr : files_.find(job_id, account_id);
  if (!found) throw UserError("找不到对应项目任务");
  return found;
}

fs::path JobFileRoutes::asset_path(const JobFile& job, long long index) {
  // Checked as a signed value before the cast, so a negative index is rejected rather than
  // wrapped.
  if (index < 0 || index >= static_cast<long long>(job.attachments.size())) throw UserError("资产序号无效");
  const auto& attachment = job.attachments[static_cast<std::size_t>(index)];
  // The group folder is preferred; the project directory is used only when the job has none.
  const std::string& base = job.group_folder.empty() ? job.project_dir : job.group_folder;
  // An empty path or folder would resolve to the working folder; neither names the job's material.
  if (attachment.path.empty() || base.empty()) throw UserError("资产路径超出项目目录");
  const fs::path folder = absolute_resolved(u8_path(base));
  fs::path file = absolute_resolved(u8_path(attachment.path));
  // Containment is compared on fully resolved paths, so ".." parts and links in either are already
  // followed.
  if (!path_within(file, folder)) throw UserError("资产路径超出项目目录");
  std::error_code ec;
  // The error_code form turns a failing status query into "not a file"; the message names only the
  // file name.
  if (!fs::is_regular_file(file, ec)) throw UserError("资产不存在：" + path_text(u8_path(attachment.path).filename()));
  return file;
}

fs::path JobFileRoutes::get_automation_asset(const std::string& job_id, const std::string& account_id,
                                             long long index) {
  return asset_path(*job(job_id, account_id), index);
}

Json JobFileRoutes::copy_automation_prompt_to_clipboard(const std::string& job_id, const std::string& account_id) {
  const auto found = job(job_id, account_id);
  if (found->prompt.empty()) throw UserError("完整提示词为空");
  clipboard_.set_text(found->prompt);
  // The reply counts code points, not bytes, and hashes the prompt's UTF-8 bytes.
  return Json{{"chars", static_cast<long long>(code_point_length(found->prompt))},
              {"sha256", sha256_hex(found->prompt)}};
}

Json JobFileRoutes::copy_automation_asset_to_clipboard(const std::string& job_id, const std::string& account_id,
                                                       long long index) {
  const fs::path file = asset_path(*job(job_id, account_id), index);
  clipboard_.set_files({file});
  return Json{{"name", path_text(file.filename())}, {"index", index}, {"path", path_text(file)}};
}

}  // namespace tav
