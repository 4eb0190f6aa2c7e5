#pragma once
// Pairing the groups of a project start with accounts, by remaining daily quota.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/accounts/account_registry.h"

namespace tav {

struct ProjectAssignment {
  std::string mode;            // as requested; unknown texts assign like "sequential"
  std::vector<Json> accounts;  // account records; the i-th takes the i-th group
};

// What a start asks of the assignment; what it leaves out comes from the project's record.
struct AssignmentChoice {
  std::string mode;                   // "": the project's, else "sequential"
  std::vector<std::string> accounts;  // account selectors; none: the project's pool, else the enabled accounts
  std::string start_account;
  std::optional<std::map<std::string, std::string>> mappings;  // group folder or name -> account selector
};

// The assignment members of a start payload (assignment_mode, accounts, start_account,
// account_mappings); members of the wrong type count as not given.
AssignmentChoice assignment_choice(const Json& request);
// Account selectors as a payload or a record lists them: null is an empty selector, which finds nobody.
std::vector<std::string> selector_texts(const Json& selectors);

// Computes only: no record changes. The quota is a snapshot taken at the call.
class ProjectAssigner {
 public:
  explicit ProjectAssigner(const AccountRegistry& accounts) : accounts_(accounts) {}

  // `groups`: group descriptions in order; `project`: the project record or nullptr. Throws
  // UserError; any failure refuses the whole start.
  ProjectAssignment assign(const Json& groups, const AssignmentChoice& choice, const Json* project) const;

  // Candidates: the selectors resolved (or the enabled accounts), without duplicates, moved
  // to begin at the start account (rotated in round-robin mode). Never empty.
  std::vector<Json> assignment_accounts(const std::vector<std::string>& selectors, const std::string& start_account,
                                        bool rotate) const;

  // The accounts the selectors name, in their order; without selectors the enabled accounts.
  std::vector<Json> selected_accounts(const std::vector<std::string>& selectors) const;

 private:
  const AccountRegistry& accounts_;
};

}  // namespace tav
