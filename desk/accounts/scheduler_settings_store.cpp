/*
 * Keeps the object of scheduler_settings.json in memory and writes it back whole after each
 * change. load() reads it, set_quota() and merge() edit it and then call save(). Each of these
 * paths makes sure a "quotas" object exists, so quota_entry() can look an account up without
 * further checks.
 */
#include "desk/accounts/scheduler_settings_store.h"

#include "desk/core/data_root.h"

namespace tav {

void merge_scheduler_settings(Json& stored, const Json& members) {
  if (!stored.is_object()) stored = Json::object();
  // Top-level keys are replaced, not deep-merged. A "quotas" member in members replaces the whole
  // quotas object, and the next line only repairs it when it is not an object.
  for (const auto& [key, value] : members.items()) stored[key] = value;
  if (!stored.contains("quotas") || !stored["quotas"].is_object()) stored["quotas"] = Json::object();
}

const Json& SchedulerSettingsStore::quota_entry(const std::string& account_id) const {
  return member(member(settings_, "quotas"), account_id.c_str());
}

void SchedulerSettingsStore::load() {
  Json settings = read_json(ctx_.data.scheduler_file(), Json::object());
  if (!settings.is_object()) settings = Json::object();
  if (!settings.contains("quotas") || !settings["quotas"].is_object()) settings["quotas"] = Json::object();
  settings_ = std::move(settings);
}

void SchedulerSettingsStore::set_quota(const std::string& account_id, long long limit, bool enabled) {
  if (!settings_.is_object()) settings_ = Json::object();
  if (!settings_.contains("quotas") || !settings_["quotas"].is_object()) settings_["quotas"] = Json::object();
  // Replaces the account's entry whole, so any other member the old entry had is dropped.
  settings_["quotas"][account_id] = Json{{"limit", limit}, {"enabled", enabled}};
  save();
}

void SchedulerSettingsStore::merge(const Json& members) {
  merge_scheduler_settings(settings_, members);
  save();
}

void SchedulerSettingsStore::save() { write_json(ctx_.data.scheduler_file(), settings_); }

}  // namespace tav
