// The bridge's MCP side, run as the real program over pipes: framing, exact replies, silence.
#include <gtest/gtest.h>

#include "common/version.h"
#include "tests/unit/bridge/bridge_harness.h"

namespace tav::testing {
namespace {

using namespace std::chrono_literals;

// The bridge's instruction text, with the version macro joined in by string-literal concatenation
// at compile time. initialize_reply embeds it unchanged, so any edit to the bridge's wording must
// be copied here byte for byte.
const std::string INSTRUCTIONS = "Tavrine工作台 V" TAVRINE_VERSION
                                 " 本机控制服务。完整提示词一次写入；图片和音频严格按清单顺序上传；"
                                 "点击生成后必须在300秒内确认豆包真实生成状态，否则标记失败并支持完整重新投喂。";

// Builds one whole expected initialize reply line. The caller passes id already in JSON form, so
// "0" stays a number and "\"again\"" a string. version is the protocolVersion the bridge should
// answer with. Member order, compact separators and the closing LF are all compared literally.
std::string initialize_reply(const std::string& id, const std::string& version) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"protocolVersion":")" + version +
         R"(","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"tavrine-workbench",)"
         R"("title":"Tavrine工作台","version":")" TAVRINE_VERSION R"("},"instructions":")" +
         INSTRUCTIONS + "\"}}\n";
}

// One newline-ended ping with id 99. It is appended after bad or unusual input, and its reply
// proves the read loop is still serving.
const std::string PING = rpc(99, "ping");
const std::string PING_REPLY = "{\"jsonrpc\":\"2.0\",\"id\":99,\"result\":{}}\n";

// The client's protocolVersion 2025-11-25 is echoed back, and the unknown client capabilities are
// accepted without complaint. The later initialize with no version, and the one with an empty
// version, are both answered with 2025-06-18.
TEST(BridgeProtocol, ClientHandshakeIsAnsweredByteForByte) {
  BridgeEnv bridge;
  // What a current SDK client sends: id 0, a newer protocol, capabilities we do not know.
  const std::string input = rpc(0, "initialize",
                                {{"protocolVersion", "2025-11-25"},
                                 {"capabilities", {{"elicitation", Json::object()}, {"sampling", Json::object()}}},
                                 {"clientInfo", {{"name", "probe"}, {"version", "1"}}}}) +
                            rpc(nullptr, "notifications/initialized") + rpc("again", "initialize") +
                            rpc(2, "initialize", {{"protocolVersion", ""}});
  const ChildResult r = bridge.run(input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Four messages go in and three lines come out, because the initialized notification in the
  // middle gets no reply. A repeated initialize is answered again rather than refused.
  EXPECT_EQ(r.out, initialize_reply("0", "2025-11-25") + initialize_reply("\"again\"", "2025-06-18") +
                       initialize_reply("2", "2025-06-18"));
}

TEST(BridgeProtocol, SimpleMethodsEchoIdsWithTheirType) {
  BridgeEnv bridge;
  // Ids keep their JSON type: 3 returns as a number, "abc" as a string, and 12345678901 (above the
  // 32-bit range) returns unchanged. resources/list and prompts/list give empty lists even when a
  // cursor is sent. An unknown method that carries an id gets -32601 with the method name in the
  // message.
  const std::string input = rpc(3, "ping") + rpc("abc", "ping") + rpc(4, "resources/list") +
                            rpc(5, "prompts/list", {{"cursor", "x"}}) + rpc(6, "no/such") + rpc(12345678901LL, "ping");
  const ChildResult r = bridge.run(input);
  EXPECT_EQ(r.out,
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"resources\":[]}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{\"prompts\":[]}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":6,\"error\":{\"code\":-32601,\"message\":\"Method not found: no/such\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":12345678901,\"result\":{}}\n");
  EXPECT_EQ(r.err, "");
}

TEST(BridgeProtocol, NotificationsAndUnknownMethodsWithoutIdAreSilent) {
  BridgeEnv bridge;
  // The messages with no id, the one with an explicit null id, and lines holding only whitespace
  // (LF, CR LF, tab) produce neither output nor stderr. Only the trailing PING is answered, which
  // shows that none of them stopped the loop.
  const std::string input = rpc(nullptr, "notifications/initialized") + rpc(nullptr, "notifications/cancelled") +
                            rpc(nullptr, "notifications/progress") + rpc(nullptr, "no/such") +
                            "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"no/such\"}\n" + rpc(nullptr, "ping") +
                            "\n   \r\n\t\n" + PING;
  const ChildResult r = bridge.run(input);
  EXPECT_EQ(r.out, PING_REPLY);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(BridgeProtocol, ToolsListIsOneCompactUtf8Line) {
  BridgeEnv bridge;
  // Clients send tools/list without params; a paging cursor is ignored.
  const ChildResult r = bridge.run(rpc(1, "tools/list") + rpc(2, "tools/list", {{"cursor", "next"}}));
  const auto lines = replies(r);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["result"], lines[1]["result"]);
  EXPECT_EQ(r.out.find("\\u"), std::string::npos) << "non-ASCII must not be escaped";
  EXPECT_NE(r.out.find("\"title\":\"查看Tavrine工作台状态\""), std::string::npos);
  EXPECT_EQ(r.out.find(": "), std::string::npos);
  EXPECT_FALSE(lines[0]["result"].contains("nextCursor"));
  EXPECT_EQ(lines[0]["result"]["tools"].size(), 18u);
}

// One expected catalogue entry. properties and required are compared as ordered lists, so their
// order in the schema is part of the contract.
struct ToolRow {
  const char* name;
  const char* title;
  // The four letters map in order to readOnlyHint, destructiveHint, idempotentHint and
  // openWorldHint. For example, "nnny" means only openWorldHint is true.
  const char* hints;  // R D I O as y/n
  std::vector<std::string> properties;
  std::vector<std::string> required;
};

TEST(BridgeProtocol, ToolsListCarriesTheCatalogue) {
  const std::vector<ToolRow> rows = {
      {"get_workbench_status", "查看Tavrine工作台状态", "ynyn", {}, {}},
      {"list_accounts", "列出豆包账号", "ynyn", {}, {}},
      {"list_videos", "查询视频记录", "ynyn", {"account", "today", "saved", "limit"}, {}},
      {"create_account", "新建豆包账号", "nnnn", {"name"}, {"name"}},
      {"launch_account", "启动豆包账号", "nnny", {"account", "url"}, {"account"}},
      {"set_account_quota",
       "设置账号每日上限",
       "nnyn",
       {"account", "daily_limit", "enabled"},
       {"account", "daily_limit"}},
      {"submit_tasks",
       "提交多账号任务",
       "nnny",
       {"tasks", "accounts", "target_page", "concurrency", "launch_accounts"},
       {"tasks"}},
      {"stop_tasks", "停止任务队列", "nnyn", {}, {}},
      {"save_videos",
       "无水印保存视频",
       "nnny",
       {"output_dir", "account", "today", "saved", "video_ids", "limit"},
       {"output_dir"}},
      {"open_workbench_ui", "打开Tavrine工作台界面", "nnyn", {}, {}},
      {"list_projects", "列出Tavrine项目", "ynyn", {}, {}},
      {"create_project",
       "新建Tavrine项目",
       "nnnn",
       {"name", "project_dir", "prompt_preference", "auto_submit", "auto_download", "output_dir"},
       {"name"}},
      {"update_project",
       "更新项目配置",
       "nnyn",
       {"project", "name", "groups", "prompt_preference", "assignment_mode", "account_pool", "account_mappings",
        "auto_submit", "auto_download", "output_dir"},
       {"project"}},
      {"delete_project", "删除项目记录", "nynn", {"project"}, {"project"}},
      {"inspect_local_project", "检查本地分镜项目", "ynyn", {"project_dir", "prompt_preference"}, {"project_dir"}},
      {"start_project_automation",
       "启动本地项目自动投喂",
       "nnny",
       {"project", "project_dir", "accounts", "start_account", "assignment_mode", "account_mappings", "auto_submit",
        "auto_download", "output_dir", "dry_run"},
       {}},
      {"get_project_jobs", "查看项目投喂进度", "ynyn", {}, {}},
      {"stop_project_automation", "停止项目自动投喂", "nnyn", {}, {}},
  };
  BridgeEnv bridge;
  const auto lines = replies(bridge.run(rpc(1, "tools/list")));
  ASSERT_EQ(lines.size(), 1u);
  const Json& tools = lines[0]["result"]["tools"];
  // Rows and tools are matched by position, so the catalogue's order is checked as well as its
  // contents.
  ASSERT_EQ(tools.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ToolRow& row = rows[i];
    const Json& tool = tools[i];
    SCOPED_TRACE(row.name);
    std::vector<std::string> members;
    for (const auto& [key, _] : tool.items()) members.push_back(key);
    // Collecting the keys in iteration order pins each tool object's member order, not only its
    // set of members.
    EXPECT_EQ(members, (std::vector<std::string>{"name", "title", "description", "inputSchema", "annotations"}));
    EXPECT_EQ(tool["name"], row.name);
    EXPECT_EQ(tool["title"], row.title);
    EXPECT_FALSE(tool["description"].get<std::string>().empty());
    const Json hints = {{"readOnlyHint", row.hints[0] == 'y'},
                        {"destructiveHint", row.hints[1] == 'y'},
                        {"idempotentHint", row.hints[2] == 'y'},
                        {"openWorldHint", row.hints[3] == 'y'}};
    // Comparing the dumped text rather than the Json values checks the exact serialized form,
    // member order included.
    EXPECT_EQ(tool["annotations"].dump(), hints.dump());
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    std::vector<std::string> properties;
    for (const auto& [key, _] : schema["properties"].items()) properties.push_back(key);
    EXPECT_EQ(properties, row.properties);
    // Tools with no required arguments must leave the key out entirely; an empty required array
    // would fail this check.
    if (row.required.empty()) {
      EXPECT_FALSE(schema.contains("required"));
    } else {
      EXPECT_EQ(schema["required"], Json(row.required));
    }
  }
  EXPECT_EQ(tools[0]["description"], "查看Tavrine工作台版本、账号数量、今日额度、任务数、视频数和保存任务状态。只读。");
  // The spot checks below use fixed indices into the catalogue: 2 is list_videos, 6 is
  // submit_tasks, 12 is update_project and 15 is start_project_automation. Reordering the tools
  // breaks these checks.
  EXPECT_EQ(tools[2]["inputSchema"].dump(),
            R"({"type":"object","properties":{)"
            R"("account":{"type":"string","description":"账号名称或账号 ID；留空表示全部账号。"},)"
            R"("today":{"type":"boolean","default":false,"description":"仅查询今天的视频。"},)"
            R"("saved":{"type":"boolean","description":"true 仅已保存，false 仅未保存；省略表示全部。"},)"
            R"("limit":{"type":"integer","minimum":1,"maximum":500,"default":100}},"additionalProperties":false})");
  const Json& update = tools[12]["inputSchema"]["properties"];
  EXPECT_EQ(update["groups"].dump(),
            R"({"type":"array","items":{"type":"object","properties":{"folder":{"type":"string"},)"
            R"("prompt_file":{"type":"string"}},"required":["folder"],"additionalProperties":false}})");
  EXPECT_EQ(update["account_mappings"].dump(), R"({"type":"object","additionalProperties":{"type":"string"}})");
  // assignment_mode on update_project has no default, unlike the same property on
  // start_project_automation. This keeps an update from silently resetting a mode the caller did
  // not send.
  EXPECT_FALSE(update["assignment_mode"].contains("default"));
  EXPECT_EQ(
      tools[6]["inputSchema"]["properties"]["tasks"].dump(),
      R"({"type":"array","items":{"type":"string","minLength":1},"minItems":1,"description":"任务列表，每项一个任务。"})");
  EXPECT_EQ(tools[15]["inputSchema"]["properties"]["assignment_mode"].dump(),
            R"({"type":"string","enum":["sequential","round_robin","quota_smart","manual"],"default":"sequential"})");
}

TEST(BridgeProtocol, ContentLengthFramesCountBytes) {
  BridgeEnv bridge;
  const std::string first = R"({"jsonrpc":"2.0","id":17,"method":"ping","params":{"a":1}})";
  // The header below states 58 bytes, so this assert keeps the literal and the header in step.
  ASSERT_EQ(first.size(), 58u);
  // Ten CJK characters are 30 bytes: a reader that counts characters would swallow what follows.
  const std::string second = R"({"jsonrpc":"2.0","id":"九个汉字的编号标识符","method":"ping"})";
  // The extra Content-Type header is ignored. The second header is upper case, has no space after
  // the colon and ends its header block with bare LFs. PING follows the second body with no
  // separator at all, so the reader must stop exactly at the byte count and then go back to line
  // reading.
  const std::string input = "Content-Length: 58\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" +
                            first + "CONTENT-LENGTH:" + std::to_string(second.size()) + "\n\n" + second + PING;
  const ChildResult r = bridge.run(input);
  EXPECT_EQ(r.out,
            "{\"jsonrpc\":\"2.0\",\"id\":17,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":\"九个汉字的编号标识符\",\"result\":{}}\n" +
                PING_REPLY);
  EXPECT_EQ(r.err, "");
}

TEST(BridgeProtocol, MalformedMessagesGetOneStderrLineAndTheLoopGoesOn) {
  // Every case ends with an LF or an empty frame body, so the PING line that follows starts
  // cleanly. Each case then checks that stdout holds only the ping reply, meaning these inputs get
  // no JSON-RPC error reply. Stderr must hold exactly one line with the fixed prefix. The length
  // cases show that only plain unsigned digits are accepted.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"invalid JSON", "{\"jsonrpc\":\"2.0\",\n"},
      {"batch array", "[" + compact_json(Json::parse(rpc(1, "ping"))) + "]\n"},
      {"JSON scalar", "\"ping\"\n"},
      {"non-UTF-8 bytes", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\xfe\"}\n"},
      {"overlong UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xc0\xaf\"}\n"},
      {"length not a number", "Content-Length: twelve\r\n\r\n"},
      {"negative length", "Content-Length: -5\r\n\r\n"},
      {"length with a sign", "Content-Length: +5\r\n\r\n"},
  };
  for (const auto& [label, bad] : cases) {
    SCOPED_TRACE(label);
    BridgeEnv bridge;
    // Each case gets its own BridgeEnv, so stderr holds only that case's line.
    const ChildResult r = bridge.run(bad + PING);
    EXPECT_EQ(r.out, PING_REPLY);
    EXPECT_EQ(r.err.rfind("MCP message error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(BridgeProtocol, InputEndingEarlyEndsTheProgramCleanly) {
  BridgeEnv bridge;
  // A frame longer than the rest of the input, after a last line without its LF.
  ChildResult r = bridge.run(PING + "Content-Length: 500\r\n\r\n{\"jsonrpc\":\"2.0\"");
  EXPECT_EQ(r.out, PING_REPLY);
  EXPECT_EQ(r.err.rfind("MCP message error: ", 0), 0u);
  EXPECT_EQ(r.exit_code, 0);

  // rpc output ends with LF. Dropping that last byte shows that a final line cut off by end of
  // input is still parsed and answered.
  r = bridge.run(rpc(5, "ping").substr(0, rpc(5, "ping").size() - 1));
  EXPECT_EQ(r.out, "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}\n");

  // Empty input ends the program at once with no output and a zero exit.
  r = bridge.run("");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 0);
}

// ChildProcess keeps the bridge's input open between writes. read_line with a timeout can only
// succeed if the bridge flushed each reply before blocking on its next read.
TEST(BridgeProtocol, EachReplyIsFlushedBeforeTheNextRead) {
  BridgeEnv bridge;
  ChildProcess child(bridge.options());
  child.write(rpc(0, "initialize", {{"protocolVersion", "2025-11-25"}}));
  const auto first = child.read_line(10s);
  ASSERT_TRUE(first.has_value()) << "reply not flushed while input stays open";
  EXPECT_EQ(*first + "\n", initialize_reply("0", "2025-11-25"));
  child.write(rpc(nullptr, "notifications/initialized") + rpc(1, "ping"));
  EXPECT_EQ(child.read_line(10s), std::optional<std::string>("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}"));
  // finish ends the child. r.out is empty because the two lines already taken by read_line are not
  // repeated, which also shows nothing else was written.
  const ChildResult r = child.finish(10s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(BridgeProtocol, ToolCallsOutsideTheCatalogueFailAsToolResults) {
  BridgeEnv bridge;  // nothing listens and autostart is off: any HTTP attempt would say so
  // The three calls give an unknown name, no params at all, and array arguments with a non-ASCII
  // name. Without a name, the text ends right after the colon. Every case must come back as a
  // result with isError set, not as a JSON-RPC error, and no connection failure may appear.
  const std::string input = tool_call(1, "no_such_tool") + rpc(2, "tools/call") +
                            rpc(3, "tools/call", {{"name", "工具"}, {"arguments", Json::array({1})}});
  const ChildResult r = bridge.run(input);
  EXPECT_EQ(
      r.out,
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"未知工具：no_such_tool\"}],"
      "\"isError\":true}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"未知工具：\"}],"
      "\"isError\":true}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"未知工具：工具\"}],"
      "\"isError\":true}}\n");
  EXPECT_EQ(r.err, "");
}

TEST(BridgeProtocol, BadControlPortStopsTheProgramAtStart) {
  // Non-digits, a decimal, an empty value, 0, 65536, a negative number and trailing garbage all
  // stop the bridge. The stop happens before the ping is read, because stdout stays empty, and the
  // error names the variable.
  for (const char* bad : {"abc", "12.5", "", "0", "65536", "-1", "8080x"}) {
    SCOPED_TRACE(bad);
    BridgeEnv bridge;
    bridge.env["TAVRINE_CONTROL_PORT"] = bad;
    const ChildResult r = bridge.run(PING);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("TAVRINE_CONTROL_PORT"), std::string::npos) << r.err;
  }
  BridgeEnv spaced;
  // Spaces around the number are trimmed, so this value is accepted and the bridge answers
  // normally.
  spaced.env["TAVRINE_CONTROL_PORT"] = " 18441 ";
  EXPECT_EQ(spaced.run(PING).out, PING_REPLY);
}

}  // namespace
}  // namespace tav::testing
