#pragma once
// The control actions that speak for the whole workbench: get_status, which gathers from every
// subsystem, and open_ui, which shows the window.
#include <functional>

namespace tav {

class AccountRegistry;
class ActionTable;
class BrowserLauncher;
class JobStore;
class Scheduler;
class VideoLibrary;
struct Context;

// Where get_status reads from; each through its owner's views.
struct StatusSources {
  Context& ctx;
  const AccountRegistry& accounts;
  const BrowserLauncher& browsers;
  const VideoLibrary& videos;
  const JobStore& jobs;
  const Scheduler& scheduler;
};

void register_status_actions(ActionTable& table, const StatusSources& sources, std::function<void()> show_from_tray,
                             std::function<void()> show_workbench);

}  // namespace tav
