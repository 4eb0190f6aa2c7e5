// TavrineBridge: the MCP stdio server that coding agents start to drive the workbench.
#include <iostream>

#include "bridge/mcp_server.h"
#include "bridge/platform.h"
#include "bridge/workbench_client.h"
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
  tav::SystemProcessSpawner spawner;
  WorkbenchClient client(WorkbenchSettings::from_environment(port.port), spawner);
  MCPServer server(client);
  server.run(std::cin, std::cout, std::cerr);
  return 0;
}
