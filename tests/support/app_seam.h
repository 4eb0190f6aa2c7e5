#pragma once
// Tests drive and inspect App's subsystems directly through this seam; App names it a friend.
// Production code has no such access: it works through window_services() and workbench_services().
#include "desk/app/app.h"

namespace tav::testing {

struct AppSeam {
  static SchedulerSettingsStore& scheduler_settings(App& app) { return app.scheduler_settings_; }
  static AccountRegistry& accounts(App& app) { return app.accounts_; }
  static ProjectStore& projects(App& app) { return app.projects_; }
  static BrowserLauncher& browsers(App& app) { return app.browsers_; }
  static Scheduler& scheduler(App& app) { return app.scheduler_; }
  static JobStore& jobs(App& app) { return app.jobs_; }
  static VideoLibrary& videos(App& app) { return app.videos_; }
  static ProjectAutomation& automation(App& app) { return app.automation_; }
  static SiteProfile& site_profile(App& app) { return app.site_profile_; }
};

}  // namespace tav::testing
