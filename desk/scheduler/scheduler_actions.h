#pragma once
// The scheduler's control actions: submit_tasks and stop_tasks.
#include "desk/scheduler/scheduler.h"
#include "desk/server/action_table.h"

namespace tav {

void register_scheduler_actions(ActionTable& actions, Scheduler& scheduler);

}  // namespace tav
