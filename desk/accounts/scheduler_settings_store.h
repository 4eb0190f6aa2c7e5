#pragma once
// scheduler_settings.json: the daily quota of each account and the scheduler page's values
// share this file, and this class alone edits its object. It sits with the accounts because
// the registry, the lowest of its readers, needs the quotas; the scheduler changes its own
// members through merge(). UI thread only.
#include <string>

#include "common/json_store.h"
#include "desk/core/context.h"
#include "desk/core/record_seam.h"

namespace tav {

// Writes the given members into the stored object; members not given (quotas of the control
// action, last_control_run, unknown ones) stay. A stored value that is not an object is replaced.
void merge_scheduler_settings(Json& stored, const Json& members);

class SchedulerSettingsStore {
 public:
  explicit SchedulerSettingsStore(Context& ctx) : ctx_(ctx) {}
  SchedulerSettingsStore(const SchedulerSettingsStore&) = delete;
  SchedulerSettingsStore& operator=(const SchedulerSettingsStore&) = delete;

  // The whole object, always with a "quotas" object.
  const Json& values() const { return settings_; }
  // The stored quota entry of an account (null when there is none).
  const Json& quota_entry(const std::string& account_id) const;

  // Reads the active data root's file; anything but an object reads as empty.
  void load();
  // Stores one quota entry as given and writes the file; throws the system's failure.
  void set_quota(const std::string& account_id, long long limit, bool enabled);
  // merge_scheduler_settings, then writes the file; a failed write keeps the change in memory.
  void merge(const Json& members);

 private:
  friend struct testing::RecordSeam;
  void save();

  Context& ctx_;
  Json settings_ = Json{{"quotas", Json::object()}};
};

}  // namespace tav
