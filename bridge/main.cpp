// TavrineBridge: the MCP stdio server that coding agents start to drive the workbench.
#include <iostream>

#include "bridge/mcp_server.h"
#include "bridge/platform.h"
#include "bridge/workbench_client.h"
#include "common/diagnostics_log.h"
#include "common/paths.h"
#include "common/process.h"

int main() {
  using namespace tav::bridge;
  prepare_stdio();
  std::ios::sync_with_stdio(false);

  const auto port = parse_port(tav::env_var(tav::CONTROL_PORT_VARIABLE));
  if (!port.error.empty()) {
    std::cerr << port.error << "\n";
    return 2;
  }
  const WorkbenchSettings settings = WorkbenchSettings::from_environment(port.port);
  // Beside the desk's own diagnostics; never on standard output, which carries the protocol.
  tav::DiagnosticsLog diagnostics(tav::BRIDGE_DIAGNOSTICS_NAME);
  if (const auto folder = tav::existing_logs_folder(settings.settings_home)) diagnostics.set_folder(*folder);
  diagnostics.info("start", std::string("TavrineBridge ") + tav::VERSION + ", port " + std::to_string(port.port));
  tav::SystemProcessSpawner spawner;
  WorkbenchClient client(settings, spawner);
  client.set_diagnostics(diagnostics);
  MCPServer server(client);
  server.set_diagnostics(diagnostics);
  server.run(std::cin, std::cout, std::cerr);
  diagnostics.info("end", "standard input has ended");
  return 0;
}
