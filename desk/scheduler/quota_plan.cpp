/*
 * Spreads tasks over accounts round robin, dropping each account once its remaining quota is
 * spent. Also supplies small text helpers the scheduler uses to read task lists, check addresses
 * and format the plan for the log.
 */
#include "desk/scheduler/quota_plan.h"

#include <deque>

#include "common/text.h"

namespace tav {

std::vector<PlanPair> run_quota_plan(std::vector<PlanCandidate> candidates, const std::vector<std::string>& tasks) {
  // A deque lets the front candidate be taken and requeued at the back cheaply; candidates with
  // zero or negative quota never enter.
  std::deque<PlanCandidate> order;
  for (auto& candidate : candidates) {
    if (candidate.remaining > 0) order.push_back(std::move(candidate));
  }
  std::vector<PlanPair> pairs;
  for (const auto& task : tasks) {
    // Exhausted candidates leave the order, so the front always has quota left.
    if (order.empty()) break;
    PlanCandidate next = std::move(order.front());
    order.pop_front();
    pairs.push_back({next.account, task});
    // With A at 2 and B at 1 and four tasks, the pairs go to A, B, A, and the fourth task stays
    // unassigned because the order is empty.
    if (--next.remaining > 0) order.push_back(std::move(next));
  }
  return pairs;
}

std::vector<std::string> tasks_from_text(const std::string& text) {
  std::vector<std::string> tasks;
  std::size_t start = 0;
  // The <= lets a trailing newline produce one last empty piece, which is dropped; a CR LF pair
  // likewise yields an empty piece between CR and LF that trim leaves empty.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) tasks.push_back(std::move(line));
    start = end + 1;
  }
  return tasks;
}

std::vector<std::string> tasks_from_json(const Json& value) {
  if (value.is_string()) return tasks_from_text(value.get<std::string>());
  std::vector<std::string> tasks;
  if (!value.is_array()) return tasks;
  for (const auto& item : value) {
    // A null element is a hole in the list, not a task called "None".
    if (item.is_null()) continue;
    std::string task = trim(value_text(item));
    if (!task.empty()) tasks.push_back(std::move(task));
  }
  return tasks;
}

bool has_http_scheme(const std::string& address) {
  return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

std::string trim_right(const std::string& text) {
  // A non-space guard in front keeps the leading white space.
  return trim("x" + text).substr(1);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string account_name(const Json& account) { return text_or_empty(member(account, "name")); }
std::string account_id(const Json& account) { return text_or_empty(member(account, "id")); }

std::vector<std::string> plan_lines(const std::vector<PlanPair>& pairs, std::size_t limit) {
  std::vector<std::string> lines;
  // Numbering starts at 1 and stops at limit, so a long plan shows only its first 30 pairs by
  // default.
  for (std::size_t i = 0; i < pairs.size() && i < limit; ++i) {
    lines.push_back(std::to_string(i + 1) + ". " + account_name(pairs[i].account) + " ← " + pairs[i].task);
  }
  return lines;
}

}  // namespace tav
