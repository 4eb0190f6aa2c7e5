#pragma once
// Tests seed and inspect the records of their owners directly through this seam; the owners
// name it a friend (desk/core/record_seam.h). Production code has no such access.
#include "common/json_store.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/scheduler_settings_store.h"
#include "desk/automation/job_store.h"
#include "desk/projects/project_store.h"
#include "desk/scheduler/scheduler.h"
#include "desk/videos/video_library.h"

namespace tav::testing {

struct RecordSeam {
  static Json& accounts(AccountRegistry& registry) { return registry.accounts_; }
  // The library's counts and index of the records are taken afresh at their next use: a test that keeps
  // the reference and changes the records after that use calls this again.
  static Json& videos(VideoLibrary& library) {
    library.counts_stale_ = true;
    library.index_stale_ = true;
    return library.records_;
  }
  static Json& save_jobs(VideoLibrary& library) { return library.save_jobs_; }
  static Json& jobs(JobStore& store) { return store.jobs_; }
  static bool& project_running(JobStore& store) { return store.running_; }
  static bool& project_launching(JobStore& store) { return store.launching_; }
  static Json& projects(ProjectStore& store) { return store.projects_; }
  static Json& scheduler_settings(SchedulerSettingsStore& store) { return store.settings_; }
  static int& running_tasks(Scheduler& scheduler) { return scheduler.running_tasks_; }
};

}  // namespace tav::testing
