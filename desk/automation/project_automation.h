#pragma once
// Project automation as App holds it: the work on the job list and the launcher, the extension
// protocol with its watchdog, and the request-thread file and clipboard routes over a published
// job copy. The job list itself is the JobStore's, which App owns.
#include <memory>
#include <string>

#include "desk/automation/automation_protocol.h"
#include "desk/automation/clipboard.h"
#include "desk/automation/job_files.h"
#include "desk/automation/job_queue.h"
#include "desk/automation/job_store.h"
#include "desk/core/context.h"

namespace tav {

class AccountRegistry;
class ActionTable;
class BrowserLauncher;
class ProjectStore;
class Scheduler;

class ProjectAutomation {
 public:
  ProjectAutomation(Context& ctx, JobStore& store, AccountRegistry& accounts, BrowserLauncher& browsers,
                    ProjectStore& projects, Scheduler& scheduler,
                    std::unique_ptr<Clipboard> clipboard = std::make_unique<SystemClipboard>());

  JobStore& store() { return store_; }
  JobQueue& jobs() { return jobs_; }
  AutomationProtocol& protocol() { return protocol_; }
  // For the server's asset and clipboard routes; safe to call from any thread.
  AutomationFiles& files() { return routes_; }
  // The job copy those routes read; other routes (tests, another clipboard) may read it too.
  const JobFilesDirectory& directory() const { return directory_; }

  // start_project, list_project_jobs, stop_project, automation_poll, automation_status.
  void register_actions(ActionTable& actions);
  // After a data root was activated: its jobs become the ones the request threads see.
  void after_activation();
  // The generation watchdog, first run after 1000 ms, then every 1000 ms.
  void start_watchdog() { protocol_.start_watchdog(); }
  // Called by the video library after a report linked to `job_id` was recorded.
  void job_videos_recorded(const std::string& job_id) { protocol_.job_videos_recorded(job_id); }

 private:
  JobStore& store_;
  JobFilesDirectory directory_;
  std::unique_ptr<Clipboard> clipboard_;
  JobFileRoutes routes_;
  JobQueue jobs_;
  AutomationProtocol protocol_;
};

}  // namespace tav
