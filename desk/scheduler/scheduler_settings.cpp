/*
 * Reads stored scheduler settings with defaults: concurrency becomes 1 when missing or not above
 * 0, auto_assign defaults to true, and both texts default to empty.
 */
#include "desk/scheduler/scheduler_settings.h"

namespace tav {

SchedulerSettings read_scheduler_settings(const Json& stored) {
  SchedulerSettings settings;
  const long long concurrency = int_value(member(stored, "concurrency"), 1);
  settings.concurrency = concurrency > 0 ? concurrency : 1;
  settings.auto_assign = boolean_value(member(stored, "auto_assign"), true);
  settings.target_page = text_or_empty(member(stored, "target_page"));
  settings.tasks = text_or_empty(member(stored, "tasks"));
  return settings;
}

}  // namespace tav
