/*
 * Helpers that run the built bridge as a child process. rpc and tool_call build newline-ended
 * JSON-RPC request lines, and BridgeEnv prepares a temporary settings home and environment, then
 * runs the program with given text on its standard input. replies and tool_text take the standard
 * output apart. A test joins request lines, calls run, then reads each reply line as JSON.
 */
#include "tests/unit/bridge/bridge_harness.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/process.h"
#include "tests/support/fake_desk.h"
#include "tests/support/stand_in_program.h"

namespace tav::testing {

namespace fs = std::filesystem;

fs::path built_bridge() { return fs::path(TAVRINE_BIN_DIR) / program_file_name("TavrineBridge"); }

// A null id leaves id out, making a notification, and null params leave params out; compact_json
// keeps each request to the single line the reader expects.
std::string rpc(const Json& id, const std::string& method, const Json& params) {
  Json m = {{"jsonrpc", "2.0"}};
  if (!id.is_null()) m["id"] = id;
  m["method"] = method;
  if (!params.is_null()) m["params"] = params;
  return compact_json(m) + "\n";
}

std::string tool_call(int id, const std::string& name, const Json& arguments) {
  return rpc(id, "tools/call", {{"name", name}, {"arguments", arguments}});
}

// Each BridgeEnv gets a fresh LOCALAPPDATA, a port nothing listens on, autostart switched off, and
// an entry with no value for TAVRINE_APP_EXE.
BridgeEnv::BridgeEnv() {
  // emplace, not operator[] and assignment: GCC 12 at -O2 warns falsely (-Wrestrict) about the latter.
  env.emplace("LOCALAPPDATA", home.path().string());
  env.emplace("TAVRINE_CONTROL_PORT", std::to_string(unused_port()));
  env.emplace("TAVRINE_DISABLE_AUTOSTART", "1");
  env.emplace("TAVRINE_APP_EXE", std::nullopt);
}

void BridgeEnv::write_token(const std::string& text) const { write_file(settings() / "codex_control_token.txt", text); }

fs::path BridgeEnv::install_stand_in(const fs::path& path) const {
  // The name goes through program_file_name so the copy carries the platform's program suffix.
  const fs::path program = path.parent_path() / program_file_name(path.filename().string());
  fs::create_directories(program.parent_path());
  fs::copy_file(stand_in_program(), program, fs::copy_options::overwrite_existing);
  return program;
}

ChildOptions BridgeEnv::options() const { return ChildOptions{{program.string()}, env, {}}; }

ChildResult BridgeEnv::run(const std::string& input) const {
  ChildResult result = run_child(options(), input);
  // A time-out fails the test, but the result is still returned for further checks.
  EXPECT_FALSE(result.timed_out);
  return result;
}

std::vector<Json> replies(const ChildResult& result) {
  std::vector<Json> lines;
  std::istringstream out(result.out);
  std::string line;
  while (std::getline(out, line)) {
    // Parsing without exceptions: a line that is not JSON fails the test yet stays in the list as
    // a discarded value, so indexes still match output lines.
    Json parsed = Json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line;
    lines.push_back(std::move(parsed));
  }
  return lines;
}

const Json& tool_result(const Json& reply) { return reply.at("result"); }

std::string tool_text(const Json& reply) {
  // This is the text of the first content item; each at throws if that step of the path is
  // missing.
  return reply.at("result").at("content").at(0).at("text").get<std::string>();
}

}  // namespace tav::testing
