#pragma once
// The MCP side of the bridge: newline-delimited JSON-RPC 2.0 over standard input and output.
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/diagnostics.h"
#include "common/json_store.h"
#include "common/version.h"

namespace tav::bridge {

class WorkbenchClient;

inline constexpr const char* SERVER_NAME = "tavrine-workbench";
inline constexpr const char* SERVER_TITLE = "Tavrine工作台";
inline constexpr const char* SERVER_VERSION = TAVRINE_VERSION;
inline constexpr const char* DEFAULT_PROTOCOL_VERSION = "2025-06-18";
inline constexpr const char* SERVER_INSTRUCTIONS = TAVRINE_PRODUCT_LABEL
    " 本机控制服务。完整提示词一次写入；图片和音频严格按清单顺序上传；"
    "点击生成后必须在300秒内确认豆包真实生成状态，否则标记失败并支持完整重新投喂。";

class MCPServer {
 public:
  explicit MCPServer(WorkbenchClient& client);
  // Where message errors and failed tool calls are noted besides the error stream.
  void set_diagnostics(Diagnostics& diagnostics) { diagnostics_ = &diagnostics; }

  // Reads messages until `in` ends; one compact line per reply on `out`, problems on `err`.
  void run(std::istream& in, std::ostream& out, std::ostream& err);
  // The reply to one message, or nothing when none is due.
  std::optional<Json> handle(const Json& message);
  // The desk's result of one tool; throws with the message the agent should see.
  Json call_tool(const std::string& name, const Json& arguments);
  static Json result(const Json& id, Json value);

 private:
  Json tool_result(const Json& params);

  WorkbenchClient& client_;
  Json tools_;
  Diagnostics* diagnostics_ = &no_diagnostics();
};

// Far above any real tool call; the bridge never holds more than this of one message.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{16} * 1024 * 1024;

// A message over the limit; its bytes were skipped, so the next read starts at the next message.
struct MessageTooLarge : std::runtime_error {
  MessageTooLarge(std::size_t size, std::size_t limit);
  std::size_t size;
  std::size_t limit;
};

// Reads the next message body from `in` (line or Content-Length framing); nothing at end of
// input. Throws MessageTooLarge past `limit` and std::runtime_error for a malformed frame.
std::optional<std::string> read_message(std::istream& in, std::size_t limit = MAX_MESSAGE_BYTES);

}  // namespace tav::bridge
