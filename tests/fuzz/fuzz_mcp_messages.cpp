// The bridge's read-answer loop over arbitrary standard input: framing, UTF-8 and JSON checks,
// dispatch and replies. Every line it writes must be one JSON-RPC object.
#include <cstdlib>
#include <sstream>

#include "bridge/mcp_server.h"
#include "bridge/tool_catalogue.h"
#include "bridge/workbench_client.h"
#include "common/json_limits.h"

namespace {

// Nothing listens on port 1 and nothing is started: a tool call fails at once as a tool result.
tav::bridge::WorkbenchSettings offline() {
  tav::bridge::WorkbenchSettings settings;
  settings.port = 1;
  settings.autostart_disabled = true;
  settings.startup_attempts = 1;
  settings.startup_interval = std::chrono::milliseconds(0);
  settings.health_timeout_ms = 200;
  settings.request_timeout_ms = 200;
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tav::SystemProcessSpawner spawner;
  static tav::bridge::WorkbenchClient client(offline(), spawner, [](std::chrono::milliseconds) {});
  static tav::bridge::MCPServer server(client);

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  std::ostringstream err;
  server.run(in, out, err);

  std::istringstream replies(out.str());
  std::string line;
  while (std::getline(replies, line)) {
    const tav::Json reply = tav::parse_json_or_discarded(line);
    if (!reply.is_object() || reply.value("jsonrpc", "") != "2.0") std::abort();
  }

  // The tool routes take any arguments object.
  try {
    const tav::Json arguments = tav::parse_json_or_discarded(std::string(reinterpret_cast<const char*>(data), size));
    if (arguments.is_object()) {
      for (const tav::Json& tool : tav::bridge::build_tool_catalogue()) {
        (void)tav::bridge::route_tool(tool["name"].get<std::string>(), arguments);
      }
    }
  } catch (const tav::bridge::BridgeError&) {
  }
  return 0;
}
