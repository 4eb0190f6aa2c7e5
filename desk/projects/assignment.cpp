/*
 * Pairs each group of a project start with an account, using each candidate's remaining daily
 * quota. assign fills what the request's choice leaves out from the project record and builds the
 * candidate list through assignment_accounts and selected_accounts. It then takes a snapshot of
 * each candidate's remaining count and hands out accounts by mode: manual mappings, the largest
 * remainder first, a rotating cursor, or one distinct account per group. Any shortfall throws
 * UserError, and no partial result is returned.
 */
#include "desk/projects/assignment.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "desk/core/user_error.h"

namespace tav {

namespace {

// Missing or non-text members read as empty, so accounts without an id all share the id "" and are
// merged by the duplicate check in assignment_accounts.
std::string id_of(const Json& account) { return text_or_empty(member(account, "id")); }
std::string name_of(const Json& account) { return text_or_empty(member(account, "name")); }

// A non-empty text as given: a mode with blanks around it is no mode of the table, so it assigns
// like "sequential" and is reported back unchanged.
std::string given_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

using Mappings = std::map<std::string, std::string>;

// An empty key, from a group without a folder or name, never matches; the selector found is
// trimmed, so a selector of blanks only counts as no mapping.
std::string mapping_for(const Mappings& mappings, const std::string& key) {
  if (key.empty()) return {};
  const auto it = mappings.find(key);
  return it == mappings.end() ? std::string() : trim(it->second);
}

// nullopt means not given; an object, even an empty one, counts as given, so an empty request
// mapping overrides the project's mapping in assign.
std::optional<Mappings> mappings_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Mappings mappings;
  for (const auto& [key, selector] : value.items()) mappings.emplace(key, text_or_empty(selector));
  return mappings;
}

}  // namespace

std::vector<std::string> selector_texts(const Json& selectors) {
  std::vector<std::string> texts;
  if (!selectors.is_array()) return texts;
  for (const Json& selector : selectors) texts.push_back(selector.is_null() ? std::string() : value_text(selector));
  return texts;
}

AssignmentChoice assignment_choice(const Json& request) {
  AssignmentChoice choice;
  choice.mode = given_text(member(request, "assignment_mode"));
  choice.accounts = selector_texts(member(request, "accounts"));
  const Json& start = member(request, "start_account");
  if (start.is_string()) choice.start_account = start.get<std::string>();
  choice.mappings = mappings_of(member(request, "account_mappings"));
  return choice;
}

std::vector<Json> ProjectAssigner::selected_accounts(const std::vector<std::string>& selectors) const {
  std::vector<Json> selected;
  if (!selectors.empty()) {
    for (const std::string& selector : selectors) selected.push_back(accounts_.find_account(selector));
    return selected;
  }
  for (const Json& account : accounts_.records()) {
    if (account.is_object() && accounts_.quota_for_account(id_of(account)).enabled) selected.push_back(account);
  }
  return selected;
}

std::vector<Json> ProjectAssigner::assignment_accounts(const std::vector<std::string>& selectors,
                                                       const std::string& start_account, bool rotate) const {
  std::vector<Json> candidates;
  std::set<std::string> seen;
  for (Json& account : selected_accounts(selectors)) {
    if (seen.insert(id_of(account)).second) candidates.push_back(std::move(account));
  }
  // Example with candidates A, B, C: start B without rotation gives B, C; with rotation it gives
  // B, C, A; a start D outside them gives D, A, B, C. A blank start changes nothing.
  if (!trim(start_account).empty() && !candidates.empty()) {
    Json start = accounts_.find_account(start_account);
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

ProjectAssignment ProjectAssigner::assign(const Json& groups, const AssignmentChoice& choice,
                                          const Json* project) const {
  const Json no_project = Json::object();
  const Json& record = project ? *project : no_project;
  ProjectAssignment result;
  result.mode = choice.mode.empty() ? given_text(member(record, "assignment_mode")) : choice.mode;
  if (result.mode.empty()) result.mode = "sequential";

  const std::vector<std::string> selectors =
      choice.accounts.empty() ? selector_texts(member(record, "account_pool")) : choice.accounts;
  const Mappings mappings = choice.mappings ? *choice.mappings : mappings_of(member(record, "account_mappings")).value_or(Mappings());

  const std::vector<Json> candidates =
      assignment_accounts(selectors, choice.start_account, result.mode == "round_robin");
  // Quota snapshot aligned with candidates; an account record without a remaining member counts as
  // 0 and can take no group.
  std::vector<long long> tally;
  tally.reserve(candidates.size());
  for (const Json& account : candidates) {
    tally.push_back(int_value(member(accounts_.account_control_record(account), "remaining"), 0));
  }
  // Matches by id and returns n when the account is not a candidate.
  auto index_of = [&](const Json& account) -> std::size_t {
    const auto it =
        std::find_if(candidates.begin(), candidates.end(), [&](const Json& c) { return id_of(c) == id_of(account); });
    return static_cast<std::size_t>(it - candidates.begin());
  };
  const std::size_t n = candidates.size();
  // Groups that are not an array count as no groups, so every mode returns an empty account list.
  const Json group_list = groups.is_array() ? groups : Json::array();

  if (result.mode == "manual") {
    for (const Json& group : group_list) {
      const std::string group_name = text_or_empty(member(group, "group"));
      // The folder's mapping wins over the group name's.
      std::string selector = mapping_for(mappings, text_or_empty(member(group, "folder")));
      if (selector.empty()) selector = mapping_for(mappings, text_or_empty(member(group, "group")));
      if (selector.empty()) throw UserError(group_name + " 尚未手动选择账号");
      const Json account = accounts_.find_account(selector);
      const std::size_t i = index_of(account);
      if (i == n) throw UserError(group_name + " 选择的账号不在本项目账号范围内");
      if (tally[i] <= 0) throw UserError(name_of(candidates[i]) + " 的今日剩余额度不足");
      --tally[i];
      result.accounts.push_back(candidates[i]);
    }
  } else if (result.mode == "quota_smart") {
    // Each group takes the account with the most left, with ties going to the earliest: remaining
    // counts 3, 5, 5 give the second account, then the third, then the second again.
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
    // The cursor carries over between groups and skips exhausted accounts; n is never 0 because
    // assignment_accounts throws when there are no candidates. Remaining counts 1, 0, 2 for three
    // groups give the first account, the third, and the third again.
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
    // Sequential and any unknown mode: each account with quota left takes at most one group, in
    // candidate order, and the snapshot is not decremented.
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
