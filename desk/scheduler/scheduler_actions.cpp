/*
 * Registers the scheduler's two actions on the table; each lambda keeps a reference to the
 * scheduler, so the scheduler must outlive the table.
 */
#include "desk/scheduler/scheduler_actions.h"

namespace tav {

void register_scheduler_actions(ActionTable& actions, Scheduler& scheduler) {
  actions.add("submit_tasks",
              [&scheduler](const Json& payload) { return scheduler.submit_tasks_from_control(payload); });
  actions.add("stop_tasks", [&scheduler](const Json&) {
    scheduler.stop_scheduler();
    return Json{{"stopped", true}, {"running_tasks", 0}};
  });
}

}  // namespace tav
