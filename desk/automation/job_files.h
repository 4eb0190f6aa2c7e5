#pragma once
// The extension's file and clipboard requests, served on HTTP request threads. They never read
// the live job list: the UI thread publishes an immutable copy of what these requests need of
// each job whenever jobs are added, dropped or reloaded, and request threads read that copy.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json_store.h"
#include "desk/automation/clipboard.h"
#include "desk/core/automation_files.h"

namespace tav {

struct JobFile {
  struct Attachment {
    std::string name;
    std::string path;
  };
  std::string id;
  std::string account_id;
  std::string group_folder;
  std::string project_dir;
  std::string prompt;
  std::vector<Attachment> attachments;
};

class JobFilesDirectory {
 public:
  // By (job id, account id); the first job in list order wins, as for every other lookup.
  using Snapshot = std::map<std::pair<std::string, std::string>, std::shared_ptr<const JobFile>>;

  // UI thread: replaces the published copy with one of `jobs`.
  void publish(const Json& jobs);
  // Any thread: the job with this id and account, or null.
  std::shared_ptr<const JobFile> find(const std::string& job_id, const std::string& account_id) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_ = std::make_shared<const Snapshot>();
};

class JobFileRoutes : public AutomationFiles {
 public:
  JobFileRoutes(const JobFilesDirectory& files, Clipboard& clipboard) : files_(files), clipboard_(clipboard) {}

  std::filesystem::path get_automation_asset(const std::string& job_id, const std::string& account_id,
                                             long long index) override;
  Json copy_automation_prompt_to_clipboard(const std::string& job_id, const std::string& account_id) override;
  Json copy_automation_asset_to_clipboard(const std::string& job_id, const std::string& account_id,
                                          long long index) override;

 private:
  std::shared_ptr<const JobFile> job(const std::string& job_id, const std::string& account_id) const;
  // The attachment file, resolved and checked to lie inside the job's folder.
  static std::filesystem::path asset_path(const JobFile& job, long long index);

  const JobFilesDirectory& files_;
  Clipboard& clipboard_;
};

}  // namespace tav
