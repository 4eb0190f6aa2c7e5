#pragma once
// The extension's site-profile route and its page check: the merged profile it works with, and
// what it found of each element on the account's site tab. UI thread only.
#include <functional>
#include <string>

#include "common/json_store.h"

namespace tav {

class ActionTable;
class ExtensionLinks;
class JobQueue;
class SiteProfile;

inline constexpr std::size_t PAGE_CHECK_MAX_ITEMS = 64;

// The page check as the desk keeps it, built from the extension's report: only names of the
// profile, counts and flags as such, texts cut; a report without a list of items is refused.
// {"checked_at", "url", "job_id", "step", "items": [{"name", "selector", "found", "count",
//  "shown", "needed_by", "expected", "error"}], "broken": [names]}
Json page_check_record(const Json& payload, const Json& profile, const std::string& now);

// "{group} · {account}：页面检查找不到 editor（…）、…" for the scheduler log; "" when nothing broke.
std::string page_check_log_line(const Json& record, const std::string& group, const std::string& account_name);

// The warning of an account's first check in a run, before any group is fed: "{account}：首次页面
// 检查找不到 editor（…）、…"; "" when nothing broke.
std::string first_check_warning(const Json& record, const std::string& account_name);

// What the site actions need besides the profile: the accounts' names ("" for an id that is not
// in the registry) and where lines for the status line and the scheduler log go.
struct SiteActionHooks {
  std::function<std::string(const std::string&)> account_name;
  std::function<void(const std::string&, bool error)> log;
};

void register_site_actions(ActionTable& actions, SiteProfile& profile, ExtensionLinks& links, JobQueue& jobs,
                           const SiteActionHooks& hooks);

}  // namespace tav
