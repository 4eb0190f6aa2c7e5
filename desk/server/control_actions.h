#pragma once
// The control actions whose subsystems exist: status, accounts and opening the window.
// Actions of later subsystems are registered by those subsystems into the same table.
#include <functional>

#include "desk/server/action_table.h"

namespace tav {

class AccountRegistry;
class BrowserLauncher;
struct Context;

struct ControlActionDeps {
  Context& ctx;
  AccountRegistry& accounts;
  BrowserLauncher& browsers;
  std::function<void()> show_from_tray;
  std::function<void()> show_workbench;  // the workbench view of the window
};

// get_status, list_accounts, create_account, launch_account, set_account_quota, open_ui.
void register_control_actions(ActionTable& table, const ControlActionDeps& deps);

// The account named by the first non-empty of "account", "account_id", "account_name".
Json account_selector(const Json& payload);

}  // namespace tav
