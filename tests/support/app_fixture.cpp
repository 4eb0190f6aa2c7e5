/*
 * Builds an App on the fixture's manual loop, clock and recording ports, with a config that points
 * at the temporary home. make() only constructs, start() constructs and then starts, and logs()
 * reads back the App's activity history.
 */
#include "tests/support/app_fixture.h"

#include "common/paths.h"

#ifndef TAVRINE_RESOURCE_DIR
#error "TAVRINE_RESOURCE_DIR must name the built resources folder"
#endif

namespace tav::testing {

std::filesystem::path built_resource_dir() { return std::filesystem::path(TAVRINE_RESOURCE_DIR); }

AppFixture::AppFixture() {
  config.settings_home = home.path() / "settings";
  config.resource_dir = built_resource_dir();
  config.default_data_root = data_root();
  config.server_port = 0;
  config.control_request_timeout_ms = 2000;
  config.detect_installed_browsers = false;
}

App& AppFixture::make() {
  app = std::make_unique<App>(config, loop, clock, spawner, listener, shell);
  app->set_diagnostics(diagnostics);
  return *app;
}

App& AppFixture::start() {
  make();
  app->start();
  return *app;
}

std::vector<AppFixture::Log> AppFixture::logs() const {
  std::vector<Log> out;
  if (!app) return out;
  for (const auto& entry : app->activity().entries()) {
    // Only entries with an empty status become Log items, keeping their text and failure flag;
    // every entry with a status is left out.
    if (entry.status.empty()) out.push_back({entry.text, entry.failure});
  }
  return out;
}

}  // namespace tav::testing
