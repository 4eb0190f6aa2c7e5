#pragma once
// The members of scheduler_settings.json as the scheduler reads them, and how writes merge.
#include <string>

#include "common/json_store.h"

namespace tav {

struct SchedulerSettings {
  long long concurrency = 1;  // a stored 0 or an unreadable value also reads as 1
  bool auto_assign = true;
  std::string target_page;    // "" means the domestic site
  std::string tasks;          // one task per line
};

SchedulerSettings read_scheduler_settings(const Json& stored);

// Writes the given members into the stored object; members not given (quotas of the control
// action, last_control_run, unknown ones) stay. A stored value that is not an object is replaced.
void merge_scheduler_settings(Json& stored, const Json& members);

}  // namespace tav
