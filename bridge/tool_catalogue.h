#pragma once
// The fixed tool list of the bridge and the one HTTP call each tool makes.
#include <string>

#include "common/json_store.h"

namespace tav::bridge {

// The "tools" array of a tools/list reply, in catalogue order.
Json build_tool_catalogue();

// The HTTP call of one tool call.
struct ToolRoute {
  std::string method;  // "GET" or "POST"
  std::string path;    // "/api/..."
  Json payload;        // POST body object; null for GET
  Json query;          // GET query object; null when none is sent
};

// Throws BridgeError "未知工具：{name}" for names outside the catalogue. Arguments that are not
// an object count as an empty object.
ToolRoute route_tool(const std::string& name, const Json& arguments);

}  // namespace tav::bridge
