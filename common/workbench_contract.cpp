/*
 * Checks at compile time that the control operation table names nothing twice, and turns the port
 * variable's text into a port or a refusal message.
 */
#include "common/workbench_contract.h"

#include "common/text.h"

namespace tav {

namespace {

// A tool, a request or an action named twice would send one of them to the wrong place.
constexpr bool contract_names_unique() {
  for (std::size_t i = 0; i < CONTROL_OPERATIONS.size(); ++i) {
    for (std::size_t j = i + 1; j < CONTROL_OPERATIONS.size(); ++j) {
      const ControlOperation& a = CONTROL_OPERATIONS[i];
      const ControlOperation& b = CONTROL_OPERATIONS[j];
      // Empty tools are skipped, since several operations may have no tool.
      if (!a.tool.empty() && a.tool == b.tool) return false;
      if (a.method == b.method && a.path == b.path) return false;
      if (a.action == b.action) return false;
    }
  }
  return true;
}
// A duplicate name in CONTROL_OPERATIONS stops the build here.
static_assert(contract_names_unique());

}  // namespace

PortChoice parse_control_port(const std::optional<std::string>& env_value) {
  PortChoice choice;
  if (!env_value) return choice;
  const std::string text = trim(*env_value);
  // At most five digits keeps stol within range; a sign or inner space is refused, e.g. "+80".
  bool digits = !text.empty() && text.size() <= 5;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  const long value = digits ? std::stol(text) : 0;
  // Trimmed " 8080 " passes; "70000", "0" and an empty text all get the message, which quotes the
  // untrimmed value.
  if (value < 1 || value > 65535) {
    choice.error = std::string(CONTROL_PORT_VARIABLE) + " 必须是 1 到 65535 之间的整数，当前值：" + *env_value;
    return choice;
  }
  choice.port = static_cast<int>(value);
  return choice;
}

}  // namespace tav
