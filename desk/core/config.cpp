#include "desk/core/config.h"

#include "common/paths.h"

namespace tav {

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
