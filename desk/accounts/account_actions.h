#pragma once
// The control actions of the accounts: list_accounts, create_account, launch_account and
// set_account_quota, and how a payload names an account.
#include "common/json_store.h"

namespace tav {

class AccountRegistry;
class ActionTable;
class BrowserLauncher;

void register_account_actions(ActionTable& table, AccountRegistry& accounts, BrowserLauncher& browsers);

// The account named by the first non-empty of "account", "account_id", "account_name".
Json account_selector(const Json& payload);

}  // namespace tav
