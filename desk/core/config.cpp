/*
 * Fills the paths from the environment helpers and sets the given port; the timeout and browser
 * detection keep their defaults.
 */
#include "desk/core/config.h"

#include "common/paths.h"

namespace tav {

AppConfig AppConfig::from_environment(int port) {
  AppConfig config;
  config.settings_home = tav::settings_home();
  config.resource_dir = tav::resource_dir();
  config.default_data_root = tav::default_data_root();
  config.server_port = port;
  return config;
}

}  // namespace tav
