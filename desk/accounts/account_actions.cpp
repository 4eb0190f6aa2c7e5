/*
 * Turns control-action payloads into calls on the account registry and the browser launcher, and
 * registers each handler by name in the action table. Every handler that needs an account picks it
 * with account_selector, and the registry's find_account resolves that by id or exact name.
 * Replies are Json built from the registry's control record view. Only set_account_quota runs the
 * optional quotas_changed callback, and only after the quota was stored without a throw.
 */
#include "desk/accounts/account_actions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/text.h"
#include "common/truthy.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/core/action_table.h"
#include "desk/core/user_error.h"

namespace tav {
namespace {

Json create_account(AccountRegistry& accounts, const Json& payload) {
  const Json& name = member(payload, "name");
  // A missing, empty or otherwise falsy name falls back to the first free generated name;
  // create_account still trims the chosen name and rejects a blank or duplicate one.
  const std::string chosen = truthy(name) ? value_text(name) : accounts.next_account_name();
  return Json{{"account", accounts.account_control_record(accounts.create_account(chosen))}};
}

Json launch_account(const AccountRegistry& accounts, BrowserLauncher& browsers, const Json& payload) {
  const Json account = accounts.find_account(account_selector(payload));
  const Json& given = member(payload, "url");
  std::string url = truthy(given) ? trim(value_text(given)) : std::string();
  // An absent or blank url becomes the configured domestic site, which then faces the same scheme
  // check as a given one.
  if (url.empty()) url = browsers.sites().domestic_url;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw UserError("网址必须以 http:// 或 https:// 开头");
  }
  browsers.launch_account(account, url);
  Json out = Json::object();
  out["launched"] = true;
  out["account"] = member(account, "name");
  out["url"] = url;
  return out;
}

Json set_account_quota(AccountRegistry& accounts, const Json& payload) {
  const Json account = accounts.find_account(account_selector(payload));
  const Json& raw = member(payload, "daily_limit");
  std::optional<long long> limit;
  // Only an unsigned number is caught here; every other value, signed numbers and texts included,
  // goes through loose_int.
  if (raw.is_number_unsigned() && raw.get<std::uint64_t>() > static_cast<std::uint64_t>(MAX_DAILY_LIMIT)) {
    limit = MAX_DAILY_LIMIT;  // beyond long long it would wrap negative
  } else {
    limit = loose_int(raw);
  }
  // A negative number passes this check and becomes 0 through the clamp below; only a value
  // loose_int cannot read is rejected.
  if (!limit) throw UserError("daily_limit 必须是 0 到 9999 的整数");
  const std::string id = text_or_empty(member(account, "id"));
  accounts.set_account_quota(id, std::clamp<long long>(*limit, 0, MAX_DAILY_LIMIT),
                             boolean_value(member(payload, "enabled"), true));
  // The account is looked up again by id so the reply shows the quota just stored.
  return Json{{"account", accounts.account_control_record(accounts.find_account(id))}};
}

}  // namespace

Json account_selector(const Json& payload) {
  // Keys are tried in this order and the first truthy one wins, so "account" beats "account_id"
  // when both are given; a non-string value such as 42 becomes the text "42".
  for (const char* key : {"account", "account_id", "account_name"}) {
    const Json& value = member(payload, key);
    if (truthy(value)) return value.is_string() ? value : Json(value_text(value));
  }
  // With no key set, the empty text makes find_account throw its missing-selector UserError.
  return Json("");
}

void register_account_actions(ActionTable& table, AccountRegistry& accounts, BrowserLauncher& browsers,
                              std::function<void()> quotas_changed) {
  // The handlers capture the registry and launcher by reference, so both must outlive the table.
  table.add("list_accounts", [&accounts, &browsers](const Json&) {
    Json records = accounts.control_records();
    for (auto& record : records) {
      // Each record gains the extension-link view kept for its id.
      record["extension"] = browsers.extension_links().view(text_or_empty(member(record, "id")));
    }
    return Json{{"accounts", std::move(records)}};
  });
  table.add("create_account", [&accounts](const Json& payload) { return create_account(accounts, payload); });
  table.add("launch_account",
            [&accounts, &browsers](const Json& payload) { return launch_account(accounts, browsers, payload); });
  // The callback is moved into the handler and runs only when set_account_quota returns normally;
  // a thrown UserError skips it.
  table.add("set_account_quota", [&accounts, quotas_changed = std::move(quotas_changed)](const Json& payload) {
    Json reply = set_account_quota(accounts, payload);
    if (quotas_changed) quotas_changed();
    return reply;
  });
}

}  // namespace tav
