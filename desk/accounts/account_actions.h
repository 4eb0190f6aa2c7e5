#pragma once
// The control actions of the accounts: list_accounts, create_account, launch_account and
// set_account_quota, and how a payload names an account.
#include <functional>

#include "common/json_store.h"

namespace tav {

class AccountRegistry;
class ActionTable;
class BrowserLauncher;

// `quotas_changed` runs after set_account_quota stored a limit: an open scheduler page holds the
// limits it saves and must take the new one first.
void register_account_actions(ActionTable& table, AccountRegistry& accounts, BrowserLauncher& browsers,
                              std::function<void()> quotas_changed = {});

// The account named by the first non-empty of "account", "account_id", "account_name".
Json account_selector(const Json& payload);

}  // namespace tav
