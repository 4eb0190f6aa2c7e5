#pragma once
// The scheduler's control actions: submit_tasks and stop_tasks.
#include "desk/core/action_table.h"
#include "desk/scheduler/scheduler.h"

namespace tav {

void register_scheduler_actions(ActionTable& actions, Scheduler& scheduler);

}  // namespace tav
