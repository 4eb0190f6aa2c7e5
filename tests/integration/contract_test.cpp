// The control operations as the bridge calls them and the desk answers them: both read one
// table, and these hold the rest of each side (tool list, routes, registered actions) to it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bridge/tool_catalogue.h"
#include "common/workbench_contract.h"
#include "desk/server/routes.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

std::set<std::string> catalogue_tools() {
  std::set<std::string> names;
  for (const Json& tool : bridge::build_tool_catalogue()) names.insert(tool.at("name").get<std::string>());
  return names;
}

TEST(WorkbenchContract, EveryToolCallsItsOperation) {
  const std::set<std::string> tools = catalogue_tools();
  for (const ControlOperation& op : CONTROL_OPERATIONS) {
    if (op.tool.empty()) continue;
    const std::string tool(op.tool);
    SCOPED_TRACE(tool);
    EXPECT_EQ(tools.count(tool), 1u) << "the catalogue does not list it";
    const bridge::ToolRoute route = bridge::route_tool(tool, Json{{"probe", 1}});
    EXPECT_EQ(route.method, op.method);
    EXPECT_EQ(route.path, op.path);
  }
  for (const std::string& tool : tools) {
    EXPECT_NE(find_control_operation(tool), nullptr) << tool << " has no control operation";
  }
}

TEST(WorkbenchContract, EveryOperationIsAControlRouteOfTheDesk) {
  for (const ControlOperation& op : CONTROL_OPERATIONS) {
    SCOPED_TRACE(std::string(op.method) + " " + std::string(op.path));
    const Route* route = find_route(op.method, op.path);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->credential, Credential::control_token);
    EXPECT_EQ(route->handling, Handling::control);
    EXPECT_EQ(route->action, op.action);
    if (op.tool.empty()) continue;
    // Arguments the bridge puts in the query reach the action only where the desk passes the
    // query on; a GET without them must not turn a stray query into a payload.
    const bridge::ToolRoute call = bridge::route_tool(std::string(op.tool), Json{{"probe", 1}});
    EXPECT_EQ(route->query_payload, !call.query.is_null());
    EXPECT_EQ(op.method == "POST", !call.payload.is_null()) << "a POST sends a body, a GET never does";
  }
}

TEST(WorkbenchContract, EveryActionIsRegisteredAfterStartUp) {
  testing::AppFixture f;
  App& app = f.start();
  for (const ControlOperation& op : CONTROL_OPERATIONS) {
    EXPECT_TRUE(app.actions().has(std::string(op.action))) << op.action;
  }
}

}  // namespace
}  // namespace tav
