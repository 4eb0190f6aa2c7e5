#pragma once
// The members of scheduler_settings.json as the scheduler reads them. The file's owner is
// SchedulerSettingsStore, which also merges the scheduler's writes.
#include <string>

#include "common/json_store.h"
#include "desk/accounts/scheduler_settings_store.h"  // merge_scheduler_settings

namespace tav {

struct SchedulerSettings {
  long long concurrency = 1;  // a stored 0 or an unreadable value also reads as 1
  bool auto_assign = true;
  std::string target_page;  // "" means the domestic site
  std::string tasks;        // one task per line
};

SchedulerSettings read_scheduler_settings(const Json& stored);

}  // namespace tav
