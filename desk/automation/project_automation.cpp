#include "desk/automation/project_automation.h"

namespace tav {

ProjectAutomation::ProjectAutomation(Context& ctx, AccountRegistry& accounts, BrowserLauncher& browsers,
                                     ProjectStore& projects, std::unique_ptr<Clipboard> clipboard)
    : ctx_(ctx),
      clipboard_(std::move(clipboard)),
      routes_(directory_, *clipboard_),
      jobs_(ctx, accounts, browsers, projects, directory_),
      protocol_(ctx, jobs_) {}

void ProjectAutomation::register_actions(ActionTable& actions) {
  jobs_.register_actions(actions);
  protocol_.register_actions(actions);
}

void ProjectAutomation::after_activation() {
  ctx_.state.project_launching = false;
  jobs_.publish_files();
}

}  // namespace tav
