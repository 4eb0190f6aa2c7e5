/*
 * Wires project automation over the JobStore: a job file directory and clipboard feed the
 * request-thread routes, while the JobQueue and AutomationProtocol share the store and scheduler.
 * register_actions and after_activation forward to those parts.
 */
#include "desk/automation/project_automation.h"

namespace tav {

ProjectAutomation::ProjectAutomation(Context& ctx, JobStore& store, AccountRegistry& accounts,
                                     BrowserLauncher& browsers, ProjectStore& projects, Scheduler& scheduler,
                                     std::unique_ptr<Clipboard> clipboard)
    : store_(store),
      clipboard_(std::move(clipboard)),
      routes_(directory_, *clipboard_),
      jobs_(ctx, store, accounts, browsers, projects, scheduler, directory_),
      protocol_(ctx, store, jobs_, scheduler) {}

void ProjectAutomation::register_actions(ActionTable& actions) {
  jobs_.register_actions(actions);
  protocol_.register_actions(actions);
}

void ProjectAutomation::after_activation() {
  // A launcher tick flag left from the previous data root would otherwise block new ticks.
  store_.set_launching(false);
  jobs_.publish_files();
  jobs_.baseline_activity();
}

}  // namespace tav
