// The DevTools pipe exchange that loads our extension: message framing, reply parsing and the
// waiting, over a scripted pipe.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "common/json_limits.h"
#include "desk/accounts/devtools_pipe.h"

namespace tav {
namespace {

using namespace std::string_literals;

TEST(DevtoolsMessage, OneJsonTextEndedByNul) {
  const std::string dir = "C:\\Users\\张三\\data root\\ext \"x\"";
  // The directory holds non-ASCII text, a space, quotes and backslashes, to test the JSON
  // escaping.
  const std::string framed = load_unpacked_message(7, dir);
  ASSERT_FALSE(framed.empty());
  EXPECT_EQ(framed.back(), '\0');
  EXPECT_EQ(framed.find('\0'), framed.size() - 1) << "exactly one terminator";
  // Parses the text without its terminator.
  const Json message = parse_json(std::string_view(framed).substr(0, framed.size() - 1));
  EXPECT_EQ(message["id"], 7);
  EXPECT_EQ(message["method"], "Extensions.loadUnpacked");
  EXPECT_EQ(message["params"]["path"], dir) << "quotes and backslashes survive the encoding";
}

TEST(DevtoolsReply, FoundAmongOtherMessages) {
  struct Case {
    const char* name;
    std::string buffer;
    bool found;
    std::string extension_id;
    std::string error;
  };
  // A reply is found only when a message whose numeric id is 1 ends with a NUL. Events, other ids
  // and junk before it are skipped. If an error has no message, its JSON text is used instead.
  const Case cases[] = {
      {"plain success", "{\"id\":1,\"result\":{\"id\":\"abcdef\"}}\0"s, true, "abcdef", ""},
      {"error reply", "{\"id\":1,\"error\":{\"code\":-32000,\"message\":\"Method not available.\"}}\0"s, true, "",
       "Method not available."},
      {"event and other id first",
       "{\"method\":\"Target.attached\",\"params\":{}}\0{\"id\":2,\"result\":{\"id\":\"zzz\"}}\0"
       "{\"id\":1,\"result\":{\"id\":\"mine\"}}\0"s,
       true, "mine", ""},
      {"junk before the reply", "not json\0{\"id\":1,\"result\":{\"id\":\"ok\"}}\0"s, true, "ok", ""},
      {"reply not ended yet", "{\"id\":1,\"result\":{\"id\":\"abc\"}}"s, false, "", ""},
      {"half of a second message", "{\"id\":3}\0{\"id\":1,\"res"s, false, "", ""},
      {"id as text is not ours", "{\"id\":\"1\",\"result\":{\"id\":\"abc\"}}\0"s, false, "", ""},
      {"success without an id", "{\"id\":1,\"result\":{}}\0"s, true, "", "浏览器的回复里没有扩展 ID"},
      {"error without a message", "{\"id\":1,\"error\":{\"code\":1}}\0"s, true, "", "{\"code\":1}"},
      {"empty", "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = find_load_reply(c.buffer, 1);
    ASSERT_EQ(reply.has_value(), c.found);
    if (!reply) continue;
    EXPECT_EQ(reply->extension_id, c.extension_id);
    EXPECT_EQ(reply->error, c.error);
  }
}

// Replays chunks; after them it times out or reports the end, as told.
class ScriptedPipe : public ProcessPipe {
 public:
  // Records every byte written and reports the write as accepted or refused.
  bool write_all(std::string_view bytes) override {
    written.append(bytes);
    return accept_writes;
  }
  Read read_some(std::string& out, std::chrono::milliseconds /*timeout*/) override {
    // Once the chunks run out, each read reports either a closed pipe or a timeout, as configured.
    if (chunks.empty()) return end_closed ? Read::closed : Read::timed_out;
    out += chunks.front();
    chunks.pop_front();
    return Read::data;
  }
  std::deque<std::string> chunks;
  bool end_closed = false;
  bool accept_writes = true;
  std::string written;
};

// The reply is split across two reads, so the buffer must build up before the search. Exactly one
// id-1 request is written.
TEST(DevtoolsLoad, ReplySplitAcrossReads) {
  ScriptedPipe pipe;
  pipe.chunks = {"{\"method\":\"x\"}\0{\"id\":1,\"resu"s, "lt\":{\"id\":\"extid\"}}\0"s};
  const LoadOutcome outcome = load_unpacked_over_pipe(pipe, "/data/ext", std::chrono::seconds(5));
  EXPECT_TRUE(outcome.loaded) << outcome.error;
  EXPECT_EQ(outcome.extension_id, "extid");
  EXPECT_EQ(pipe.written, load_unpacked_message(1, "/data/ext"));
}

TEST(DevtoolsLoad, FailuresSayWhy) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPipe&)> script;
    std::string error_start;
    bool pipe_closed = false;  // what a start handed to a running browser looks like
  };
  const Case cases[] = {
      {"browser refuses",
       [](ScriptedPipe& p) { p.chunks = {"{\"id\":1,\"error\":{\"message\":\"Manifest bad\"}}\0"s}; },
       "浏览器拒绝加载扩展：Manifest bad"},
      {"pipe closed without a reply (handed to a running browser)", [](ScriptedPipe& p) { p.end_closed = true; },
       "浏览器关闭了调试管道", true},
      {"nothing within the time", [](ScriptedPipe&) {}, "浏览器在 5 秒内没有回复"},
      {"command not taken", [](ScriptedPipe& p) { p.accept_writes = false; }, "浏览器没有接收调试管道的命令", true},
      {"endless chatter without a reply",
       [](ScriptedPipe& p) {
         // Forty messages of 40000 spaces, about 1.6 MB in all with no reply, must end with a
         // too-large error instead of endless buffering.
         for (int i = 0; i < 40; ++i) p.chunks.push_back(std::string(40000, ' ') + "\0"s);
       },
       "浏览器的调试管道回复过大"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPipe pipe;
    c.script(pipe);
    const LoadOutcome outcome = load_unpacked_over_pipe(pipe, "/data/ext", std::chrono::seconds(5));
    EXPECT_FALSE(outcome.loaded);
    // rfind at position 0 returns 0 only when error begins with error_start.
    EXPECT_EQ(outcome.error.rfind(c.error_start, 0), 0u) << outcome.error;
    // pipe_closed is true only when the pipe closed or the command write was refused.
    EXPECT_EQ(outcome.pipe_closed, c.pipe_closed);
  }
}

}  // namespace
}  // namespace tav
