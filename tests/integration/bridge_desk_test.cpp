// The real TavrineBridge program against the real desk core and its server on loopback.
#include <gtest/gtest.h>

#include "common/process.h"
#include "common/version.h"
#include "tests/integration/server_fixture.h"
#include "tests/support/child_process.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The desk runs in this process on the fixture's loop and the bridge runs as a child, so the desk
// answers the bridge only while call() advances f.loop.
class BridgeAgainstDesk : public testing::ServerFixture {
 protected:
  // The bridge finds the token where LOCALAPPDATA points: share that folder with the desk.
  void prepare_config() override { f.config.settings_home = f.home.path() / "OrlentaMultiLauncher"; }

  testing::ChildOptions bridge_options() const {
    const fs::path program = fs::path(TAVRINE_BIN_DIR) / program_file_name("TavrineBridge");
    testing::ChildOptions o;
    o.argv = {program.string()};
    // Setting LOCALAPPDATA to the home folder makes the bridge look for the token under the
    // settings_home given to the desk.
    o.env["LOCALAPPDATA"] = f.home.path().string();
    o.env["TAVRINE_CONTROL_PORT"] = std::to_string(port);
    // Autostart is off and TAVRINE_APP_EXE has no value, so the bridge can only use the desk
    // already listening on port.
    o.env["TAVRINE_DISABLE_AUTOSTART"] = std::string("1");
    o.env["TAVRINE_APP_EXE"] = std::nullopt;
    return o;
  }

  // Sends one tool call and turns the desk's control pump until the bridge answers.
  Json call(testing::ChildProcess& bridge, int id, const std::string& tool, const Json& arguments = Json::object()) {
    const Json request = {{"jsonrpc", "2.0"},
                          {"id", id},
                          {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", arguments}}}};
    bridge.write(compact_json(request) + "\n");
    // Each of up to 2000 turns is a read of at most 10 ms and one step of the desk's loop; without
    // the step the desk never answers the bridge.
    for (int turn = 0; turn < 2000; ++turn) {
      if (auto line = bridge.read_line(10ms)) return Json::parse(*line).at("result");
      f.loop.advance(100);
    }
    // Returning the empty object makes the caller's checks fail on missing fields rather than end
    // the test here.
    ADD_FAILURE() << "no answer to " << tool;
    return Json::object();
  }
};

TEST_F(BridgeAgainstDesk, ToolCallsRunTheDesksActions) {
  testing::ChildProcess bridge(bridge_options());

  // An argument the tool does not take must not make the call fail.
  const Json status = call(bridge, 1, "get_workbench_status", {{"ignored", true}});
  ASSERT_EQ(status["isError"], false) << status.dump();
  EXPECT_EQ(status["structuredContent"]["version"], "V" TAVRINE_VERSION);
  EXPECT_EQ(status["structuredContent"]["app"], "Tavrine工作台");
  // The text content is the structured content printed with an indent of 2.
  EXPECT_EQ(status["content"][0]["text"], status["structuredContent"].dump(2));

  const Json created = call(bridge, 2, "create_account", {{"name", "桥接账号"}});
  ASSERT_EQ(created["isError"], false) << created.dump();
  EXPECT_EQ(created["structuredContent"]["account"]["name"], "桥接账号");

  const Json again = call(bridge, 3, "create_account", {{"name", "桥接账号"}});
  EXPECT_EQ(again["isError"], true);
  EXPECT_EQ(again["content"][0]["text"], "已存在同名账号");

  const Json accounts = call(bridge, 4, "list_accounts");
  ASSERT_EQ(accounts["isError"], false) << accounts.dump();
  ASSERT_EQ(accounts["structuredContent"]["accounts"].size(), 1u);
  EXPECT_EQ(accounts["structuredContent"]["accounts"][0]["name"], "桥接账号");

  const Json quota = call(bridge, 5, "set_account_quota", {{"account", "桥接账号"}});
  EXPECT_EQ(quota["isError"], true);
  EXPECT_EQ(quota["content"][0]["text"], "daily_limit 必须是 0 到 9999 的整数");

  // The desk rotates nothing by itself; a damaged token file is the bridge's own failure.
  testing::write_file(f.config.settings_home / "codex_control_token.txt", std::string(64, 'f'));
  // This is the same request as id 4, sent now that the token file holds a different key; only the
  // message text is checked.
  const Json refused = call(bridge, 6, "list_accounts");
  EXPECT_EQ(refused["content"][0]["text"], "Codex 控制密钥无效");

  // Even after refused calls, the bridge must end with exit code 0 and an empty stderr within 10
  // s.
  const testing::ChildResult end = bridge.finish(10s);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.err, "");
}

}  // namespace
}  // namespace tav
