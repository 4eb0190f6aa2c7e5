#pragma once
// Pairing the groups of a project start with accounts, by remaining daily quota.
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/accounts/account_registry.h"

namespace tav {

struct ProjectAssignment {
  std::string mode;            // as requested; unknown texts assign like "sequential"
  std::vector<Json> accounts;  // account records; the i-th takes the i-th group
};

// Computes only: no record changes. The quota is a snapshot taken at the call.
class ProjectAssigner {
 public:
  explicit ProjectAssigner(const AccountRegistry& accounts) : accounts_(accounts) {}

  // `groups`: group descriptions in order; `request`: the start payload; `project`: the
  // project record or nullptr. Throws UserError; any failure refuses the whole start.
  ProjectAssignment _assign_project_groups(const Json& groups, const Json& request, const Json* project) const;

  // Candidates: the selectors resolved (or the enabled accounts), without duplicates, moved
  // to begin at the start account (rotated in round-robin mode). Never empty.
  std::vector<Json> _assignment_accounts(const Json& selectors, const std::string& start_account, bool rotate) const;

  // The accounts the selectors name, in their order; without selectors the enabled accounts.
  std::vector<Json> _selected_project_accounts(const Json& selectors) const;

 private:
  const AccountRegistry& accounts_;
};

}  // namespace tav
