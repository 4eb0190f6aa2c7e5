#include "desk/projects/assignment.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "desk/core/user_error.h"

namespace tav {

namespace {

std::string id_of(const Json& account) { return text_or_empty(member(account, "id")); }
std::string name_of(const Json& account) { return text_or_empty(member(account, "name")); }

// The first non-empty text, as given: a mode with blanks around it is no mode of the table, so
// it assigns like "sequential" and is reported back unchanged.
std::string first_text(std::initializer_list<const Json*> values) {
  for (const Json* v : values) {
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
  }
  return {};
}

std::string mapping_for(const Json& mappings, const std::string& key) {
  if (key.empty()) return {};
  return trim(text_or_empty(member(mappings, key.c_str())));
}

}  // namespace

std::vector<Json> ProjectAssigner::_selected_project_accounts(const Json& selectors) const {
  std::vector<Json> selected;
  if (selectors.is_array() && !selectors.empty()) {
    for (const Json& selector : selectors) selected.push_back(accounts_._find_account(selector));
    return selected;
  }
  for (const Json& account : accounts_.records()) {
    if (account.is_object() && accounts_._quota_for_account(id_of(account)).enabled) selected.push_back(account);
  }
  return selected;
}

std::vector<Json> ProjectAssigner::_assignment_accounts(const Json& selectors, const std::string& start_account,
                                                        bool rotate) const {
  std::vector<Json> candidates;
  std::set<std::string> seen;
  for (Json& account : _selected_project_accounts(selectors)) {
    if (seen.insert(id_of(account)).second) candidates.push_back(std::move(account));
  }
  if (!trim(start_account).empty() && !candidates.empty()) {
    Json start = accounts_._find_account(start_account);
    auto at =
        std::find_if(candidates.begin(), candidates.end(), [&](const Json& a) { return id_of(a) == id_of(start); });
    if (at == candidates.end()) {
      candidates.insert(candidates.begin(), std::move(start));
    } else if (rotate) {
      std::rotate(candidates.begin(), at, candidates.end());
    } else {
      candidates.erase(candidates.begin(), at);
    }
  }
  if (candidates.empty()) throw UserError("没有可用于该项目的账号");
  return candidates;
}

ProjectAssignment ProjectAssigner::_assign_project_groups(const Json& groups, const Json& request,
                                                          const Json* project) const {
  const Json no_project = Json::object();
  const Json& record = project ? *project : no_project;
  ProjectAssignment result;
  result.mode = first_text({&member(request, "assignment_mode"), &member(record, "assignment_mode")});
  if (result.mode.empty()) result.mode = "sequential";

  const Json& requested = member(request, "accounts");
  const Json& selectors = requested.is_array() && !requested.empty() ? requested : member(record, "account_pool");
  const Json& start = member(request, "start_account");
  const std::string start_account = start.is_string() ? start.get<std::string>() : std::string();
  const Json& request_mappings = member(request, "account_mappings");
  const Json& record_mappings = member(record, "account_mappings");
  const Json mappings = request_mappings.is_object()  ? request_mappings
                        : record_mappings.is_object() ? record_mappings
                                                      : Json::object();

  const std::vector<Json> candidates = _assignment_accounts(selectors, start_account, result.mode == "round_robin");
  std::vector<long long> tally;
  tally.reserve(candidates.size());
  for (const Json& account : candidates) {
    tally.push_back(int_value(member(accounts_._account_control_record(account), "remaining"), 0));
  }
  auto index_of = [&](const Json& account) -> std::size_t {
    const auto it =
        std::find_if(candidates.begin(), candidates.end(), [&](const Json& c) { return id_of(c) == id_of(account); });
    return static_cast<std::size_t>(it - candidates.begin());
  };
  const std::size_t n = candidates.size();
  const Json group_list = groups.is_array() ? groups : Json::array();

  if (result.mode == "manual") {
    for (const Json& group : group_list) {
      const std::string group_name = text_or_empty(member(group, "group"));
      std::string selector = mapping_for(mappings, text_or_empty(member(group, "folder")));
      if (selector.empty()) selector = mapping_for(mappings, text_or_empty(member(group, "group")));
      if (selector.empty()) throw UserError(group_name + " 尚未手动选择账号");
      const Json account = accounts_._find_account(selector);
      const std::size_t i = index_of(account);
      if (i == n) throw UserError(group_name + " 选择的账号不在本项目账号范围内");
      if (tally[i] <= 0) throw UserError(name_of(candidates[i]) + " 的今日剩余额度不足");
      --tally[i];
      result.accounts.push_back(candidates[i]);
    }
  } else if (result.mode == "quota_smart") {
    for (std::size_t g = 0; g < group_list.size(); ++g) {
      std::size_t best = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (tally[i] > 0 && (best == n || tally[i] > tally[best])) best = i;
      }
      if (best == n) throw UserError("所有已选账号的今日剩余额度不足");
      --tally[best];
      result.accounts.push_back(candidates[best]);
    }
  } else if (result.mode == "round_robin") {
    std::size_t cursor = 0;
    for (std::size_t g = 0; g < group_list.size(); ++g) {
      bool given = false;
      for (std::size_t tried = 0; tried < n && !given; ++tried) {
        const std::size_t i = cursor;
        cursor = (cursor + 1) % n;
        if (tally[i] > 0) {
          --tally[i];
          result.accounts.push_back(candidates[i]);
          given = true;
        }
      }
      if (!given) throw UserError("循环轮询账号的今日剩余额度不足");
    }
  } else {
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < n; ++i) {
      if (tally[i] > 0) usable.push_back(i);
    }
    if (usable.size() < group_list.size()) {
      throw UserError("项目有 " + std::to_string(group_list.size()) + " 组，但顺序一对一只有 " +
                      std::to_string(usable.size()) + " 个可用账号");
    }
    for (std::size_t g = 0; g < group_list.size(); ++g) result.accounts.push_back(candidates[usable[g]]);
  }
  return result;
}

}  // namespace tav
