#include "common/workbench_contract.h"

#include "common/text.h"

namespace tav {

PortChoice parse_control_port(const std::optional<std::string>& env_value) {
  PortChoice choice;
  if (!env_value) return choice;
  const std::string text = trim(*env_value);
  bool digits = !text.empty() && text.size() <= 5;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  const long value = digits ? std::stol(text) : 0;
  if (value < 1 || value > 65535) {
    choice.error = std::string(CONTROL_PORT_VARIABLE) + " 必须是 1 到 65535 之间的整数，当前值：" + *env_value;
    return choice;
  }
  choice.port = static_cast<int>(value);
  return choice;
}

}  // namespace tav
