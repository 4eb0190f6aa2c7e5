#pragma once
// The quota plan: tasks spread round robin over accounts by their remaining daily quota,
// and the task-list and address readers shared by the scheduler page and the control action.
#include <cstddef>
#include <string>
#include <vector>

#include "common/json_store.h"

namespace tav {

struct PlanCandidate {
  Json account;  // the account record
  long long remaining = 0;
};

struct PlanPair {
  Json account;
  std::string task;
};

// Each task goes to the first candidate with quota left, which then moves to the back of the
// order; tasks beyond the summed remaining quota stay unassigned (not in the result).
std::vector<PlanPair> run_quota_plan(std::vector<PlanCandidate> candidates, const std::vector<std::string>& tasks);

// Lines of a text (LF, CRLF or CR), each trimmed, empty ones dropped.
std::vector<std::string> tasks_from_text(const std::string& text);
// An array gives its elements as text, a text its lines; null elements and anything else give none.
std::vector<std::string> tasks_from_json(const Json& value);

bool has_http_scheme(const std::string& address);

// Trailing Unicode white space removed.
std::string trim_right(const std::string& text);

std::string join_lines(const std::vector<std::string>& lines);

// The name shown for an account in logs and results.
std::string account_name(const Json& account);
std::string account_id(const Json& account);

// "{i}. {name} ← {task}" for the first `limit` pairs, i from 1.
std::vector<std::string> plan_lines(const std::vector<PlanPair>& pairs, std::size_t limit = 30);

}  // namespace tav
