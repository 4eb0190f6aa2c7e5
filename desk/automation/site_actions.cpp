/*
 * Turns the extension's page-check reports into records the desk keeps, and wires three extension
 * actions onto the action table. page_check_record runs each reported item through item_record
 * against the merged profile's selectors and marks the broken ones. broken_names formats those
 * names for the scheduler log line or the first-check warning. register_site_actions captures
 * profile, links and jobs by reference, so they must outlive the table's handlers; the hooks are
 * copied into the lambdas. Each profile handler calls profile.refresh before reading, so a file
 * changed on disk is seen at the next request.
 */
#include "desk/automation/site_actions.h"

#include <algorithm>

#include "common/text.h"
#include "desk/accounts/extension_links.h"
#include "desk/automation/job_queue.h"
#include "desk/automation/job_rules.h"
#include "desk/automation/site_profile.h"
#include "desk/core/action_table.h"
#include "desk/core/user_error.h"

namespace tav {
namespace {

// Every text taken from a report is cut to this many code points.
constexpr std::size_t kTextLimit = 300;
// At most this many needed_by steps are kept per item.
constexpr std::size_t kStepsLimit = 8;

std::string cut_text(const Json& value) { return cut_code_points(text_or_empty(value), kTextLimit); }

// Returns null for a non-object item, or for one whose name is not a key of the profile's
// selectors, so unknown names are dropped rather than stored. The selector comes from the profile,
// not from the report.
Json item_record(const Json& item, const Json& selectors) {
  if (!item.is_object()) return nullptr;
  const std::string name = text_or_empty(member(item, "name"));
  if (!selectors.contains(name)) return nullptr;
  Json out = Json::object();
  out["name"] = name;
  out["selector"] = text_or_empty(selectors[name]);
  // Clamped so a bad count cannot mislead: for example, -5 gives 0 and found false, and 5000000
  // gives 1000000.
  const long long count = std::clamp<long long>(int_value(member(item, "count"), 0), 0, 1000000);
  out["found"] = count > 0;
  out["count"] = count;
  // Shown only when something was counted and the report said exactly true; any other value reads
  // as false.
  out["shown"] = count > 0 && member(item, "shown") == Json(true);
  Json steps = Json::array();
  const Json& given = member(item, "needed_by");
  if (given.is_array()) {
    for (const auto& step : given) {
      // Non-string steps are skipped and do not use up the limit.
      if (step.is_string() && steps.size() < kStepsLimit) steps.push_back(cut_text(step));
    }
  }
  out["needed_by"] = std::move(steps);
  const std::string expected = text_or_empty(member(item, "expected"));
  // Only the two known expectations survive; any other value becomes "", which broken never flags.
  out["expected"] = expected == "shown" || expected == "present" ? expected : "";
  out["error"] = cut_text(member(item, "error"));
  return out;
}

// An item with an error text is always broken. Otherwise "present" needs found and "shown" needs
// shown. This relies on item_record having set every field with these types.
bool broken(const Json& item) {
  if (!item["error"].get<std::string>().empty()) return true;
  const std::string expected = item["expected"].get<std::string>();
  if (expected == "present") return !item["found"].get<bool>();
  if (expected == "shown") return !item["shown"].get<bool>();
  return false;
}

}  // namespace

// Throws UserError when items is not an array. When the profile has no selectors object, every
// item is dropped, leaving items and broken empty. broken lists names in report order, and a name
// reported twice is kept twice.
Json page_check_record(const Json& payload, const Json& profile, const std::string& now) {
  const Json& items = member(payload, "items");
  if (!items.is_array()) throw UserError("页面检查报告缺少 items 列表");
  const Json no_selectors = Json::object();
  const Json& selectors = profile.is_object() && profile.contains("selectors") && profile["selectors"].is_object()
                              ? profile["selectors"]
                              : no_selectors;
  Json out = Json::object();
  out["checked_at"] = now;
  out["url"] = cut_text(member(payload, "url"));
  out["job_id"] = cut_text(member(payload, "job_id"));
  out["step"] = cut_text(member(payload, "step"));
  out["items"] = Json::array();
  out["broken"] = Json::array();
  for (const auto& item : items) {
    // Counts kept records only, so dropped items do not use up the PAGE_CHECK_MAX_ITEMS cap.
    if (out["items"].size() >= PAGE_CHECK_MAX_ITEMS) break;
    Json record = item_record(item, selectors);
    if (record.is_null()) continue;
    if (broken(record)) out["broken"].push_back(record["name"]);
    out["items"].push_back(std::move(record));
  }
  return out;
}

namespace {

// "editor（selector）、generateButton（selector，reason）" of the names a check found broken.
std::string broken_names(const Json& record) {
  std::string names;
  for (const auto& item : record["items"]) {
    // Lists items in their record order; a duplicated broken name is listed once for each item
    // that carries it.
    if (std::find(record["broken"].begin(), record["broken"].end(), item["name"]) == record["broken"].end()) continue;
    if (!names.empty()) names += "、";
    names += item["name"].get<std::string>() + "（" + item["selector"].get<std::string>() +
             (item["error"].get<std::string>().empty() ? "" : "，" + item["error"].get<std::string>()) + "）";
  }
  return names;
}

constexpr const char* kHowToFix =
    "；豆包页面可能已改版：在该账号浏览器的 Orlenta 弹窗点“检查页面”，再对缺失的名称点“指认”，在页面上点选该元素后保存";

}  // namespace

std::string page_check_log_line(const Json& record, const std::string& group, const std::string& account_name) {
  const std::string names = broken_names(record);
  // Callers test for "" to skip logging when nothing broke.
  if (names.empty()) return "";
  return group + " · " + account_name + "：页面检查找不到 " + names + kHowToFix;
}

std::string first_check_warning(const Json& record, const std::string& account_name) {
  const std::string names = broken_names(record);
  if (names.empty()) return "";
  return account_name + "：首次页面检查找不到 " + names + kHowToFix + "，再开始投喂";
}

void register_site_actions(ActionTable& actions, SiteProfile& profile, ExtensionLinks& links, JobQueue& jobs,
                           const SiteActionHooks& hooks) {
  // Does nothing when no log hook is set.
  auto log = [hooks](const std::string& text, bool error) {
    if (hooks.log) hooks.log(text, error);
  };
  // Throws when the id is empty, when no name hook is set, or when the hook returns "" for that
  // id.
  auto known_account = [hooks](const Json& payload) {
    const std::string account_id = text_or_empty(member(payload, "account_id"));
    const std::string name = hooks.account_name ? hooks.account_name(account_id) : std::string();
    if (account_id.empty() || name.empty()) throw UserError("账号不在工作台的账号列表中：" + account_id);
    return std::make_pair(account_id, name);
  };
  actions.add("automation_site_profile", [&profile, &links](const Json& payload) {
    profile.refresh();
    Json out = profile.view();
    // An account's first connection of this run checks the page once, before any group is fed.
    out["page_check_wanted"] = links.page_check_wanted(text_or_empty(member(payload, "account_id")));
    return out;
  });
  // Stores the record through links.page_checked before any logging, and returns only the broken
  // names to the extension.
  actions.add("automation_page_check", [&profile, &links, &jobs, hooks, log](const Json& payload) {
    const std::string account_id = text_or_empty(member(payload, "account_id"));
    if (account_id.empty()) throw UserError("页面检查报告缺少 account_id");
    profile.refresh();
    const Json record = page_check_record(payload, profile.merged(), links.now_text());
    links.page_checked(account_id, record);
    const std::string job_id = record["job_id"].get<std::string>();
    if (!job_id.empty()) {
      // A job that is not found for this account logs nothing, though the record is already
      // stored.
      if (const Json* job = jobs.find_job(job_id, account_id)) {
        const std::string line = page_check_log_line(record, job_text(*job, "group"), job_text(*job, "account_name"));
        if (!line.empty()) log(line, true);
      }
    } else if (record["step"] == "first") {
      const std::string name = hooks.account_name ? hooks.account_name(account_id) : std::string();
      const std::string line = first_check_warning(record, name.empty() ? account_id : name);
      if (!line.empty()) log(line, true);
    }
    Json out = Json::object();
    out["broken"] = record["broken"];
    return out;
  });
  // The extension's picker: one selector, chosen by the user on the account's page, saved into the
  // override (or taken out of it) after the checks a hand-written override gets.
  actions.add("automation_site_selector", [&profile, known_account, log](const Json& payload) {
    // Throws for an unknown account before anything is read or written.
    const auto [account_id, account_name] = known_account(payload);
    const std::string name = text_or_empty(member(payload, "name"));
    // Only an exact true means reset; a missing or other value means save.
    const bool reset = member(payload, "reset") == Json(true);
    const Json& given = member(payload, "selector");
    // Only the type is checked here. An empty, blank, too long or unknown selector is refused by
    // save_selector through the merge checks.
    if (!reset && !given.is_string()) throw UserError("选择器未保存（selectors." + name + "：必须是非空的文字）");
    const SelectorChange change =
        reset ? profile.reset_selector(name) : profile.save_selector(name, given.get<std::string>());
    // Nothing is logged when change.changed is false, because nothing was written. A save equal to
    // the shipped default comes back from a reset and is logged as a save.
    if (change.changed) {
      log(reset ? "站点配置：" + name + " 恢复默认 " + change.selector + "（由 " + account_name + " 操作）"
                : "站点配置：" + name + " 改为 " + change.selector + "（由 " + account_name + " 指认）",
          false);
    }
    // save_selector and reset_selector refresh after writing, so this view shows the new state.
    Json out = profile.view();
    out["name"] = name;
    out["selector"] = change.selector;
    out["changed_now"] = change.changed;
    return out;
  });
}

}  // namespace tav
