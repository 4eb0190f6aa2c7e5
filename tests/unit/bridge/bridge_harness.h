#pragma once
// Runs the built TavrineBridge over pipes in a throw-away settings home.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {

std::filesystem::path built_bridge();

// One request line of JSON-RPC.
std::string rpc(const Json& id, const std::string& method, const Json& params = Json());
std::string tool_call(int id, const std::string& name, const Json& arguments = Json::object());

struct BridgeEnv {
  TempDir home;  // LOCALAPPDATA: the settings folder is home/OrlentaMultiLauncher
  // Never the real port and never a real desk start unless a test asks for it.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path program = built_bridge();

  BridgeEnv();
  std::filesystem::path settings() const { return home.path() / "OrlentaMultiLauncher"; }
  void write_token(const std::string& text) const;
  // The stand-in program copied to `path` (".exe" added on Windows); returns the copy's path.
  std::filesystem::path install_stand_in(const std::filesystem::path& path) const;
  ChildOptions options() const;
  ChildResult run(const std::string& input) const;
};

// Standard output split into parsed reply lines.
std::vector<Json> replies(const ChildResult& result);
// The tool result of a tools/call reply.
const Json& tool_result(const Json& reply);
std::string tool_text(const Json& reply);

}  // namespace tav::testing
