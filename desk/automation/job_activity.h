#pragma once
// Job state changes for the activity history: what changed since the last look at the job list.
// Every change of the list is announced through one place (the queue's refresh), which looks
// here; a freshly loaded list is the new starting point, not a change. UI thread only.
#include <map>
#include <string>

#include "common/json_store.h"
#include "desk/core/context.h"

namespace tav {

// The history's word for a job status ("失败" for "error", ...).
std::string job_status_label(const std::string& status);

class JobActivity {
 public:
  // The list as it is now is what later looks compare with.
  void baseline(const Json& jobs);
  // Records one history entry per job whose status differs from the last look (a new job
  // included); preview jobs never run and are left out.
  void observe(const Json& jobs, Context& ctx);

 private:
  std::map<std::string, std::string> seen_;  // job id -> status
};

}  // namespace tav
