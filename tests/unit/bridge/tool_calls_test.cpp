// Tool calls through the real bridge program against a loopback imitation of the desk's API.
#include <gtest/gtest.h>

#include <ctime>

#include "common/local_time.h"
#include "common/version.h"
#include "tests/support/fake_desk.h"
#include "tests/support/stand_in_program.h"
#include "tests/unit/bridge/bridge_harness.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

// A bridge pointed at the fake desk with a valid token file.
struct DeskBridge {
  // The fake desk serves the loopback API and records every request. The constructor points the
  // bridge at its port and token.
  FakeDesk desk;
  BridgeEnv bridge;
  DeskBridge() {
    bridge.env["TAVRINE_CONTROL_PORT"] = desk.port_text();
    // The trailing CR LF and spaces mean every successful call through DeskBridge also shows that
    // the bridge trims whitespace around the token file's content.
    bridge.write_token(desk.token() + "\r\n  ");
  }
  // Runs the bridge once over input and requires silent stderr and a zero exit. It returns the
  // parsed reply lines in order.
  std::vector<Json> call(const std::string& input) {
    const ChildResult r = bridge.run(input);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    return replies(r);
  }
  // Drops the /health checks, so index i is the i-th real API call.
  std::vector<RecordedRequest> api_requests() const {
    std::vector<RecordedRequest> found;
    for (auto& r : desk.requests()) {
      if (r.path != "/health") found.push_back(std::move(r));
    }
    return found;
  }
};

TEST(BridgeToolCalls, EveryToolMakesOneCallAfterOneHealthCheck) {
  // Every tool receives {"probe":1}. GET tools turn arguments into the query string, except
  // get_workbench_status and list_accounts, whose queries stay empty. POST tools send the
  // arguments as the body, except open_workbench_ui, which always sends {"taskbar":true}.
  struct Row {
    const char* tool;
    const char* method;
    const char* path;
    const char* query;
    const char* body;
  };
  // Each tool gets {"probe":1}: where it travels shows the tool's mapping.
  const std::vector<Row> rows = {
      {"get_workbench_status", "GET", "/api/status", "", ""},
      {"list_accounts", "GET", "/api/accounts", "", ""},
      {"list_videos", "GET", "/api/videos", "probe=1", ""},
      {"create_account", "POST", "/api/accounts/create", "", R"({"probe":1})"},
      {"launch_account", "POST", "/api/accounts/launch", "", R"({"probe":1})"},
      {"set_account_quota", "POST", "/api/accounts/quota", "", R"({"probe":1})"},
      {"submit_tasks", "POST", "/api/tasks/submit", "", R"({"probe":1})"},
      {"stop_tasks", "POST", "/api/tasks/stop", "", R"({"probe":1})"},
      {"save_videos", "POST", "/api/videos/save", "", R"({"probe":1})"},
      {"open_workbench_ui", "POST", "/api/ui/open", "", R"({"taskbar":true})"},
      {"list_projects", "POST", "/api/projects/list", "", R"({"probe":1})"},
      {"create_project", "POST", "/api/projects/create", "", R"({"probe":1})"},
      {"update_project", "POST", "/api/projects/update", "", R"({"probe":1})"},
      {"delete_project", "POST", "/api/projects/delete", "", R"({"probe":1})"},
      {"inspect_local_project", "POST", "/api/projects/inspect", "", R"({"probe":1})"},
      {"start_project_automation", "POST", "/api/projects/start", "", R"({"probe":1})"},
      {"get_project_jobs", "POST", "/api/projects/jobs", "", R"({"probe":1})"},
      {"stop_project_automation", "POST", "/api/projects/stop", "", R"({"probe":1})"},
  };
  DeskBridge t;
  std::string input;
  // Ids 0 to 17 follow row order, so out[i] lines up with rows[i].
  for (std::size_t i = 0; i < rows.size(); ++i) input += tool_call(static_cast<int>(i), rows[i].tool, {{"probe", 1}});
  const auto out = t.call(input);
  const auto requests = t.desk.requests();
  ASSERT_EQ(out.size(), rows.size());
  // Exactly twice as many requests as tools means the health check runs before every call and is
  // not remembered between calls. requests[2*i] is always /health, and requests[2*i+1] is the
  // tool's own call.
  ASSERT_EQ(requests.size(), 2 * rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].tool);
    EXPECT_EQ(out[i]["result"]["isError"], false) << out[i].dump();
    EXPECT_EQ(requests[2 * i].path, "/health");
    const RecordedRequest& call = requests[2 * i + 1];
    EXPECT_EQ(call.method, rows[i].method);
    EXPECT_EQ(call.path, rows[i].path);
    EXPECT_EQ(call.query(), rows[i].query);
    EXPECT_EQ(call.body, rows[i].body);
  }
}

TEST(BridgeToolCalls, RequestsCarryTokenHeadersAndEncodedQuery) {
  DeskBridge t;
  // The video_ids null is dropped from the query, and in the second call every value is null, so
  // that request goes out with no '?' at all.
  const Json args = {{"account", "账号 1&x"}, {"today", true}, {"saved", false}, {"limit", 5}, {"video_ids", nullptr}};
  const auto out = t.call(tool_call(1, "list_videos", args) +
                          tool_call(2, "list_videos", {{"account", nullptr}, {"saved", nullptr}}));
  const auto requests = t.desk.requests();
  ASSERT_EQ(requests.size(), 4u);

  const RecordedRequest& health = requests[0];
  // Only API calls carry the bearer token; the health check goes out without it.
  EXPECT_FALSE(health.has_header("Authorization"));
  const RecordedRequest& videos = requests[1];
  // UTF-8 is percent-encoded as uppercase hex, a space becomes '+', '&' becomes %26, and booleans
  // and numbers appear as their JSON text. The pairs follow the order the arguments were given in.
  EXPECT_EQ(videos.target, "/api/videos?account=%E8%B4%A6%E5%8F%B7+1%26x&today=true&saved=false&limit=5");
  EXPECT_EQ(videos.header("Authorization"), "Bearer " + t.desk.token());
  EXPECT_EQ(videos.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(videos.header("User-Agent"), "TavrineMCP/" TAVRINE_VERSION);
  EXPECT_EQ(videos.body, "");
  EXPECT_EQ(requests[3].target, "/api/videos");

  // The desk's result comes back twice: as pretty text and as structured content.
  const Json expected = {{"method", "GET"},
                         {"path", "/api/videos"},
                         {"payload", {{"account", "账号 1&x"}, {"limit", "5"}, {"saved", "false"}, {"today", "true"}}}};
  const Json& result = out[0]["result"];
  EXPECT_EQ(result["structuredContent"], expected);
  // The text content is exactly structuredContent dumped with a two-space indent, with non-ASCII
  // left unescaped.
  EXPECT_EQ(result["content"][0]["text"], result["structuredContent"].dump(2));
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().find("\\u"), std::string::npos);
  std::vector<std::string> members;
  for (const auto& [key, _] : result.items()) members.push_back(key);
  // The result's members must appear in this order, and nothing else may be present.
  EXPECT_EQ(members, (std::vector<std::string>{"content", "structuredContent", "isError"}));
}

TEST(BridgeToolCalls, BodiesAreSentAsGivenExceptTheFixedOnes) {
  DeskBridge t;
  // The calls cover several body rules. open_workbench_ui sends taskbar true even when false is
  // given. get_workbench_status stays a GET with no body, so the stray argument is dropped. Array
  // arguments and missing arguments both become {}. Other values, even ones the schema would
  // reject such as 10000 or the string "yes", are forwarded as given.
  const std::string input =
      tool_call(1, "open_workbench_ui", {{"taskbar", false}}) + tool_call(2, "get_workbench_status", {{"stray", "x"}}) +
      rpc(3, "tools/call", {{"name", "stop_tasks"}, {"arguments", Json::array({"a"})}}) +
      rpc(4, "tools/call", {{"name", "stop_project_automation"}}) +
      tool_call(5, "create_project", {{"name", "项目一"}, {"project_dir", "D:\\素材"}}) +
      tool_call(6, "set_account_quota", {{"account", "acc"}, {"daily_limit", 10000}, {"enabled", "yes"}});
  const auto out = t.call(input);
  const auto calls = t.api_requests();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].body, R"({"taskbar":true})");
  EXPECT_EQ(calls[1].target, "/api/status");
  EXPECT_EQ(calls[1].body, "");
  EXPECT_EQ(calls[2].body, "{}");
  EXPECT_EQ(calls[3].body, "{}");
  // The raw UTF-8 name passes through, and the single backslash in the path is escaped once by
  // JSON.
  EXPECT_EQ(calls[4].body, R"({"name":"项目一","project_dir":"D:\\素材"})");
  EXPECT_EQ(calls[5].body, R"({"account":"acc","daily_limit":10000,"enabled":"yes"})");
  ASSERT_EQ(out.size(), 6u);
  // The desk's echo shows the non-ASCII name arrived intact and came back intact.
  EXPECT_EQ(out[4]["result"]["structuredContent"]["payload"]["name"], "项目一");
}

TEST(BridgeToolCalls, DeskFailuresBecomeToolErrors) {
  DeskBridge t;
  struct Row {
    const char* tool;
    const char* path;
    int status;
    const char* body;
    // A trailing "…" turns the check into a prefix match. The ellipsis is three UTF-8 bytes, and
    // all sizes here count bytes.
    const char* text;  // expected text, or its beginning when it ends in "…"
  };
  // Printing or copying these would recurse once per level: refused before any value is built.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_result = R"({"ok":true,"result":)" + deep + "}";
  const std::string deep_error = R"({"ok":false,"error":)" + deep + "}";
  // A non-empty error member becomes the text whatever the status. A body that is not JSON, or an
  // empty error, falls back to "HTTP Error <status>: <reason>". ok:false without an error gets a
  // fixed failure text. A 200 body that is not JSON surfaces the parser's own message, so only its
  // prefix is checked. Invalid UTF-8 and excess depth have their own messages. The deep error body
  // under 400 still yields only the HTTP status text.
  const std::vector<Row> rows = {
      {"launch_account", "/api/accounts/launch", 400,
       R"({"ok":false,"status":400,"error":"网址必须以 http:// 或 https:// 开头"})",
       "网址必须以 http:// 或 https:// 开头"},
      {"list_projects", "/api/projects/list", 504, R"({"ok":false,"error":"主程序处理超时"})", "主程序处理超时"},
      {"create_account", "/api/accounts/create", 404, "not json", "HTTP Error 404: Not Found"},
      {"delete_project", "/api/projects/delete", 500, R"({"ok":false,"error":""})",
       "HTTP Error 500: Internal Server Error"},
      {"stop_tasks", "/api/tasks/stop", 200, R"({"ok":false})", "Tavrine工作台返回失败"},
      {"save_videos", "/api/videos/save", 200, R"({"ok":"yes","error":"没有找到符合条件的视频"})",
       "没有找到符合条件的视频"},
      {"update_project", "/api/projects/update", 200, "<html>", "[json.exception.parse_error…"},
      {"get_project_jobs", "/api/projects/jobs", 200, "{\"ok\":true,\"result\":\"\xff\"}",
       "Tavrine工作台的回复不是 UTF-8 文本"},
      {"list_accounts", "/api/accounts", 200, deep_result.c_str(),
       "Tavrine工作台的回复嵌套过深：JSON nests deeper than 64 levels (at byte 83)"},
      {"stop_project_automation", "/api/projects/stop", 400, deep_error.c_str(), "HTTP Error 400: Bad Request"},
  };
  std::string input;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    t.desk.set_reply(rows[i].path, rows[i].status, rows[i].body);
    input += tool_call(static_cast<int>(i), rows[i].tool);
  }
  // The connection is cut on this path, so the call fails in transport. Its text must begin with
  // the connection-failure prefix, matched by position at index rows.size().
  t.desk.cut_connection("/api/projects/inspect");
  input += tool_call(100, "inspect_local_project", {{"project_dir", "/x"}});
  // ok:true with no result member is a success. Its structuredContent is an empty object and its
  // text is "{}".
  t.desk.set_reply("/api/projects/start", 200, R"({"ok":true})");
  input += tool_call(101, "start_project_automation");

  const auto out = t.call(input);
  ASSERT_EQ(out.size(), rows.size() + 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].tool);
    const Json& result = out[i]["result"];
    EXPECT_EQ(result["isError"], true);
    EXPECT_FALSE(result.contains("structuredContent"));
    const std::string expected = rows[i].text;
    const std::string text = tool_text(out[i]);
    const std::string ellipsis = "…";
    if (expected.size() > ellipsis.size() && expected.ends_with(ellipsis)) {
      EXPECT_EQ(text.rfind(expected.substr(0, expected.size() - ellipsis.size()), 0), 0u) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
  }
  EXPECT_EQ(tool_text(out[rows.size()]).rfind("无法连接Tavrine工作台：", 0), 0u) << tool_text(out[rows.size()]);
  const Json& empty = out[rows.size() + 1]["result"];
  EXPECT_EQ(empty["isError"], false);
  EXPECT_EQ(empty["structuredContent"], Json::object());
  EXPECT_EQ(empty["content"][0]["text"], "{}");
}

TEST(BridgeToolCalls, TokenFileIsReadForEveryCall) {
  DeskBridge t;
  // With the token file gone, the call fails with the missing-key message, and no API call is
  // made.
  fs::remove(t.bridge.settings() / "codex_control_token.txt");
  auto out = t.call(tool_call(1, "list_accounts"));
  EXPECT_EQ(tool_text(out[0]), "找不到本机 Codex 控制密钥，请先启动一次Tavrine工作台 V" TAVRINE_VERSION);
  EXPECT_TRUE(t.api_requests().empty());

  // A well-formed but wrong token reaches the invalid-key message instead.
  t.bridge.write_token(std::string(64, 'b'));
  out = t.call(tool_call(1, "list_accounts"));
  EXPECT_EQ(tool_text(out[0]), "Codex 控制密钥无效");

  // A running bridge picks up a token the desk rewrote between two calls.
  ChildProcess child(t.bridge.options());
  child.write(tool_call(1, "list_accounts"));
  // Waiting for the first reply before rewriting the token makes sure the new file lands between
  // the two calls. The second call's success shows the file is read again for each call and not
  // held from startup.
  auto line = child.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(line);
  EXPECT_EQ(tool_text(Json::parse(*line)), "Codex 控制密钥无效");
  t.bridge.write_token(t.desk.token());
  child.write(tool_call(2, "list_accounts"));
  line = child.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(line);
  EXPECT_EQ(Json::parse(*line)["result"]["isError"], false);
  EXPECT_EQ(child.finish().exit_code, 0);
}

TEST(BridgeToolCalls, SettingsFolderFallsBackToTheHomeFolder) {
  DeskBridge t;
  // Removing LOCALAPPDATA and setting both HOME and USERPROFILE to the same folder exercises the
  // home fallback whichever variable the platform reads. Success means the token written at
  // construction is still found.
  t.bridge.env["LOCALAPPDATA"] = std::nullopt;
  t.bridge.env["HOME"] = t.bridge.home.path().string();
  t.bridge.env["USERPROFILE"] = t.bridge.home.path().string();
  const auto out = t.call(tool_call(1, "list_accounts"));
  EXPECT_EQ(out[0]["result"]["isError"], false) << out[0].dump();
}

TEST(BridgeToolCalls, HealthDecidesBeforeAnythingStarts) {
  struct Row {
    const char* label;
    int status;
    const char* body;
    const char* disable;  // TAVRINE_DISABLE_AUTOSTART
    const char* text;     // "" = the call succeeds
  };
  // With autostart allowed ("0"), a healthy reply carrying another version, or none, gives the
  // port-occupied message instead of a start. With autostart off ("1"), an empty object, an error
  // status, or a body that is not JSON each count as not running. Only the matching version with
  // ok succeeds.
  const std::vector<Row> rows = {
      {"older desk", 200, R"({"ok":true,"version":"V1.5.1"})", "0",
       "端口已被 V1.5.1 占用，请彻底退出旧版Tavrine工作台后重试"},
      {"no version", 200, R"({"ok":true})", "0", "端口已被 其他版本 占用，请彻底退出旧版Tavrine工作台后重试"},
      {"empty object", 200, "{}", "1", "Tavrine工作台 V" TAVRINE_VERSION " 没有运行"},
      {"error status", 500, R"({"ok":true,"version":"V)" TAVRINE_VERSION R"("})", "1",
       "Tavrine工作台 V" TAVRINE_VERSION " 没有运行"},
      {"not JSON", 200, "V" TAVRINE_VERSION, "1", "Tavrine工作台 V" TAVRINE_VERSION " 没有运行"},
      {"right desk, autostart off", 200, R"({"ok":true,"version":"V)" TAVRINE_VERSION R"("})", "1", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    DeskBridge t;
    t.desk.set_health(row.status, row.body);
    t.bridge.env["TAVRINE_DISABLE_AUTOSTART"] = row.disable;
    // Were a start attempted, the stand-in would leave its marker.
    const fs::path program = t.bridge.install_stand_in(t.bridge.home / "desk");
    const fs::path marker = stand_in_marker(program);
    t.bridge.env["TAVRINE_APP_EXE"] = program.string();
    const auto out = t.call(tool_call(1, "get_workbench_status"));
    ASSERT_EQ(out.size(), 1u);
    // row.text is a C string, so an empty "" marks the success row.
    if (*row.text) {
      EXPECT_EQ(tool_text(out[0]), row.text);
      EXPECT_TRUE(t.api_requests().empty());
    } else {
      EXPECT_EQ(out[0]["result"]["isError"], false);
    }
    EXPECT_FALSE(fs::exists(marker));
  }
  // No server is on the port and BridgeEnv leaves autostart off, so the health check fails and the
  // not-running text is returned.
  BridgeEnv nothing;  // no server on the port at all
  EXPECT_EQ(tool_text(replies(nothing.run(tool_call(1, "list_accounts")))[0]),
            "Tavrine工作台 V" TAVRINE_VERSION " 没有运行");
}

TEST(BridgeToolCalls, AutostartRunsTheNamedProgramDetachedInItsFolder) {
  DeskBridge t;
  const fs::path app_dir = t.bridge.home / "app dir";
  const fs::path program = t.bridge.install_stand_in(app_dir / "desk");
  const fs::path marker = stand_in_marker(program);
  // The fake desk's health fails until the marker exists. The call can only succeed if the bridge
  // started the program and then kept checking health until it was ready.
  t.desk.health_waits_for(marker);
  // Whitespace around the path is trimmed, and "true" does not disable autostart.
  t.bridge.env["TAVRINE_APP_EXE"] = "  " + program.string() + "\n";
  t.bridge.env["TAVRINE_DISABLE_AUTOSTART"] = "true";  // only "1" switches autostart off
  const auto out = t.call(tool_call(1, "get_workbench_status"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["result"]["isError"], false) << out[0].dump();
  EXPECT_EQ(read_file(marker), "0|" + app_dir.string() + "\n");
}

TEST(BridgeToolCalls, AutostartFallsBackToTheDeskBesideTheBridge) {
  DeskBridge t;
  const fs::path install = t.bridge.home / "install";
  fs::create_directories(install);
  // The built bridge is copied into install, so "beside the bridge" means that folder for the
  // fallback. Status 503 makes the desk look down, so every call below tries to start it.
  fs::copy_file(built_bridge(), install / built_bridge().filename());
  t.bridge.program = install / built_bridge().filename();
  t.bridge.env["TAVRINE_DISABLE_AUTOSTART"] = std::nullopt;
  t.desk.set_health(503, "");

  // Nothing beside the copied bridge, and TAVRINE_APP_EXE names no file.
  t.bridge.env["TAVRINE_APP_EXE"] = (t.bridge.home / "missing").string();
  auto out = t.call(tool_call(1, "list_accounts"));
  // With no file at TAVRINE_APP_EXE and nothing beside the bridge, the call fails with the
  // not-found text.
  EXPECT_EQ(tool_text(out[0]), "找不到TavrineDesk.exe，请把主程序和 MCP 控制器放在同一文件夹");

  // A program file the system refuses to start: its error is the message.
  write_file(t.bridge.home / "not-executable", "#!/bin/sh\n");
  t.bridge.env["TAVRINE_APP_EXE"] = (t.bridge.home / "not-executable").string();
  out = t.call(tool_call(1, "list_accounts"));
  EXPECT_NE(tool_text(out[0]).find("not-executable"), std::string::npos) << tool_text(out[0]);
  EXPECT_EQ(out[0]["result"]["isError"], true);

  const fs::path marker = stand_in_marker(t.bridge.install_stand_in(install / "TavrineDesk"));
  t.desk.set_health(200, R"({"ok":true,"version":"V)" TAVRINE_VERSION R"("})");
  t.desk.health_waits_for(marker);
  t.bridge.env["TAVRINE_APP_EXE"] = (t.bridge.home / "missing").string();
  out = t.call(tool_call(1, "list_accounts"));
  EXPECT_EQ(out[0]["result"]["isError"], false) << out[0].dump();
  EXPECT_EQ(read_file(marker), "0|" + install.string() + "\n");
}

}  // namespace
}  // namespace tav::testing

namespace tav::testing {
namespace {

TEST(BridgeDiagnostics, FailedCallsAreNotedBesideTheDesksLogsWithoutTheToken) {
  DeskBridge t;
  const fs::path logs = t.bridge.settings() / "data" / "logs";
  // Only the data folder is created. The logs folder inside it must be made by the bridge.
  fs::create_directories(logs.parent_path());  // a desk ran with the default data root
  t.desk.set_reply("/api/accounts/launch", 400, R"({"ok":false,"error":"找不到账号：乙"})");
  const auto out = t.call(tool_call(1, "launch_account", {{"account", "乙"}}) + tool_call(2, "list_accounts"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(tool_text(out[0]), "找不到账号：乙");

  // The log file is named by the local date and opened under logs. It must hold the start line
  // with the version and one line for the failed call. The successful list_accounts call leaves no
  // line, and the token never appears.
  const std::string log = read_file(logs / ("bridge-" + format_local_time(std::time(nullptr), "%Y-%m-%d") + ".log"));
  EXPECT_NE(log.find("start: TavrineBridge " TAVRINE_VERSION), std::string::npos) << log;
  EXPECT_NE(log.find("tool launch_account: 找不到账号：乙"), std::string::npos) << log;
  EXPECT_EQ(log.find("list_accounts"), std::string::npos) << "calls that worked leave no line:\n" << log;
  EXPECT_EQ(log.find(t.desk.token()), std::string::npos) << log;
}

}  // namespace
}  // namespace tav::testing
