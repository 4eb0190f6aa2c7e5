// Hostile messages against the real bridge program: deep nesting and oversized frames are
// refused with a JSON-RPC error, memory stays bounded and the next message is still answered.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/mcp_server.h"
#include "tests/unit/bridge/bridge_harness.h"

namespace tav::testing {
namespace {

const std::string PING = rpc(99, "ping");
const std::string PING_REPLY = "{\"jsonrpc\":\"2.0\",\"id\":99,\"result\":{}}\n";

// Standard error as text: Windows writes its line ends as CR LF.
std::string err_text(std::string err) {
  err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
  return err;
}

std::string deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string error_reply(int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message +
         "\"}}\n";
}

TEST(BridgeLimits, DeepMessagesGetAParseErrorAndTheLoopGoesOn) {
  // Each of these used to overflow the stack while the value was copied or printed.
  struct Case {
    const char* label;
    std::string message;
    int enclosing;  // objects around the deep array
  };
  const Case cases[] = {
      {"id", "{\"jsonrpc\":\"2.0\",\"id\":" + deep(50000) + ",\"method\":\"ping\"}", 1},
      {"method", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":" + deep(50000) + "}", 1},
      {"arguments",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"list_accounts\","
       "\"arguments\":{\"a\":" +
           deep(50000) + "}}}",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BridgeEnv bridge;
    const ChildResult r = bridge.run(c.message + "\n" + PING);
    EXPECT_EQ(r.exit_code, 0);
    // The 65th level opens inside the deep array.
    const std::size_t offset = c.message.find("[[") + static_cast<std::size_t>(64 - c.enclosing);
    const std::string what = "JSON nests deeper than 64 levels (at byte " + std::to_string(offset) + ")";
    EXPECT_EQ(r.out, error_reply(-32700, "Parse error: " + what) + PING_REPLY);
    EXPECT_EQ(err_text(r.err), "MCP message error: " + what + "\n");
  }
  // 63 levels below the message object are still a message.
  BridgeEnv bridge;
  const ChildResult r = bridge.run("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"params\":" + deep(63) + "}\n");
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
}

TEST(BridgeLimits, OversizedMessagesAreSkippedInStepWithTheirFrames) {
  const std::size_t limit = bridge::MAX_MESSAGE_BYTES;
  const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\",\"params\":{\"pad\":\"";
  const std::string tail = "\"}}";
  // Just over the limit, and a body of 100 MB that used to be held four times over.
  for (const std::size_t size : {limit + 1, std::size_t{100} * 1000 * 1000}) {
    SCOPED_TRACE(size);
    BridgeEnv bridge;
    // Started before any large buffer exists here, so its peak memory is its own.
    ChildProcess child(bridge.options());
    const std::string chunk(1 << 20, 'x');
    const auto pad = [&](std::size_t count) {
      for (; count > chunk.size(); count -= chunk.size()) child.write(chunk);
      child.write(std::string_view(chunk).substr(0, count));
    };
    child.write(head);
    pad(size - head.size() - tail.size());
    child.write(tail + "\n" + PING);
    // The framed body holds a line break and a ping of its own: skipping must count bytes.
    child.write("Content-Length: " + std::to_string(size) + "\r\n\r\n" + head + PING);
    pad(size - head.size() - PING.size() - tail.size());
    child.write(tail + PING);
    const ChildResult r = child.finish(std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    const std::string what =
        "message of " + std::to_string(size) + " bytes exceeds the limit of " + std::to_string(limit) + " bytes";
    const std::string refusal = error_reply(-32600, "Invalid Request: " + what);
    EXPECT_EQ(r.out, refusal + PING_REPLY + refusal + PING_REPLY);
    EXPECT_EQ(err_text(r.err), "MCP message error: " + what + "\nMCP message error: " + what + "\n");
#if !defined(__SANITIZE_ADDRESS__)
    if (r.peak_rss_kb > 0) {
      EXPECT_LT(r.peak_rss_kb, 96 * 1024) << "the bridge held far more than one message";
    }
#endif
  }
}

TEST(BridgeLimits, AMessageJustWithinTheLimitIsServed) {
  const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\",\"params\":{\"pad\":\"";
  const std::string tail = "\"}}";
  const std::string message = head + std::string(bridge::MAX_MESSAGE_BYTES - head.size() - tail.size(), 'y') + tail;
  BridgeEnv bridge;
  const ChildResult r =
      bridge.run("  " + message + " \r\n" + "Content-Length: " + std::to_string(message.size()) + "\r\n\r\n" + message);
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":{}}\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tav::testing
