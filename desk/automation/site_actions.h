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

// "{group} · {account}：页面检查：找不到 editor（…）、…" for the scheduler log; "" when nothing broke.
std::string page_check_log_line(const Json& record, const std::string& group, const std::string& account_name);

// `log` is where lines for the scheduler log go.
void register_site_actions(ActionTable& actions, SiteProfile& profile, ExtensionLinks& links, JobQueue& jobs,
                           std::function<void(const std::string&, bool)> log);

}  // namespace tav
