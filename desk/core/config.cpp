#include "desk/core/config.h"

#include "common/paths.h"
#include "common/text.h"

namespace tav {

PortChoice parse_control_port(const std::optional<std::string>& env_value) {
  PortChoice choice;
  if (!env_value) return choice;
  const std::string text = trim(*env_value);
  bool digits = !text.empty() && text.size() <= 5;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  const long value = digits ? std::stol(text) : 0;
  if (!digits || value < 1 || value > 65535) {
    choice.error = "TAVRINE_CONTROL_PORT 必须是 1 到 65535 之间的整数，当前值：" + *env_value;
    return choice;
  }
  choice.port = static_cast<int>(value);
  return choice;
}

AppConfig AppConfig::from_environment(int port) {
  AppConfig config;
  config.settings_home = tav::settings_home();
  config.resource_dir = tav::resource_dir();
  const auto local = env_var("LOCALAPPDATA");
  if (local && !local->empty()) {
    config.default_data_root = u8_path(*local) / "OrlentaMultiLauncher" / "data";
  } else {
    config.default_data_root = executable_dir() / "OrlentaMultiLauncher" / "data";
  }
  config.server_port = port;
  return config;
}

}  // namespace tav
