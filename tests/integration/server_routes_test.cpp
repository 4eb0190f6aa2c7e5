/*
 * Checks the local server's routing, credentials, body rules and HTTP framing against one started
 * App. Table tests go through the fixture's call and compare status, JSON body and the headers
 * every reply carries. Raw tests write bytes through RawConnection or raw_exchange to reach cases
 * a normal client never sends: chunked bodies, half-close, Expect, bad Content-Length, foreign
 * Host lines and methods the server does not serve. Actions owned by later subsystems are replaced
 * by echoes, and most tests end by checking that refused requests neither queued an event nor
 * created an account.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/version.h"
#include "tests/integration/server_fixture.h"
#include "tests/support/raw_http.h"

namespace tav {
namespace {

using testing::raw_body;
using testing::raw_exchange;
using testing::raw_header;
using testing::raw_status;

class ServerRoutes : public testing::ServerFixture {
 protected:
  // Runs before start(), so the server sees the echoing actions from its first request.
  void prepare(App& a) override {
    // Actions of later subsystems echo their payload, so the hand-over itself is visible.
    for (const char* action : {"list_videos", "automation_poll", "automation_status"}) {
      // The lambda keeps only the literal's pointer, which lives for the whole program.
      a.actions().add(action, [action](const Json& payload) { return Json{{"action", action}, {"payload", payload}}; });
    }
  }
};

// kLowerBearer sends the right token after a lower-case "bearer ", which the server refuses, so
// the scheme is case-sensitive.
enum Credential { kNone, kToken, kWrongToken, kLowerBearer };

TEST_F(ServerRoutes, RouteCredentialBodyTable) {
  const std::string k = key();
  struct Case {
    const char* method;
    std::string target;
    Credential credential;
    std::string body;
    long status;
    Json expected;
  };
  // These four bodies have no status field, unlike action failures below, which carry status
  // beside error.
  const Json not_found = Json{{"ok", false}, {"error", "not found"}};
  const Json bad_token = Json{{"ok", false}, {"error", "Codex 控制密钥无效"}};
  const Json bad_key = Json{{"ok", false}, {"error", "自动化密钥无效"}};
  const Json not_object = Json{{"ok", false}, {"error", "请求内容必须是 JSON 对象"}};
  // The shape of a successful echoed action: ok plus the action name and the payload the server
  // handed over.
  auto echo = [](const char* action, Json payload) {
    return Json{{"ok", true}, {"result", Json{{"action", action}, {"payload", std::move(payload)}}}};
  };
  // /health matches only its exact path: the query is ignored, while a trailing slash, upper case
  // or a percent-encoded letter give 404. In the videos query a repeated name keeps its last value
  // and an empty value is dropped, so limit becomes "5" and saved is absent. The automation key
  // must match exactly, a token does not stand in for it, and a POST body that is not an object is
  // refused as 400 before the credential is checked.
  const Case cases[] = {
      {"GET", "/health", kNone, "", 200, Json{{"ok", true}, {"version", "V" TAVRINE_VERSION}}},
      {"GET", "/health?probe=1", kNone, "", 200, Json{{"ok", true}, {"version", "V" TAVRINE_VERSION}}},
      {"GET", "/health/", kNone, "", 404, not_found},
      {"GET", "/HEALTH", kNone, "", 404, not_found},
      {"GET", "/heal%74h", kNone, "", 404, not_found},
      {"GET", "/video", kNone, "", 404, not_found},
      {"GET", "/api/status", kNone, "", 401, bad_token},
      {"GET", "/api/status", kWrongToken, "", 401, bad_token},
      {"GET", "/api/status", kLowerBearer, "", 401, bad_token},
      {"GET", "/api/accounts", kToken, "", 200, Json{{"ok", true}, {"result", Json{{"accounts", Json::array()}}}}},
      {"GET", "/api/videos?limit=0&saved=&today=1&limit=5", kToken, "", 200,
       echo("list_videos", Json{{"limit", "5"}, {"today", "1"}})},
      {"GET", "/automation/poll?account_id=a", kNone, "", 401, bad_key},
      {"GET", "/automation/poll?account_id=a&key=" + k + "0", kNone, "", 401, bad_key},
      {"GET", "/automation/poll?key=", kNone, "", 401, bad_key},
      {"GET", "/automation/poll?account_id=a&key=" + k, kToken, "", 200,
       echo("automation_poll", Json{{"account_id", "a"}, {"key", k}})},
      {"GET", "/automation/asset?index=0&key=bad", kNone, "", 401, bad_key},
      {"GET", "/automation/clipboard/prompt?key=bad", kNone, "", 401, bad_key},
      {"GET", "/automation/clipboard/asset?key=bad", kNone, "", 401, bad_key},
      {"POST", "/api/nope", kToken, "{}", 404, not_found},
      {"POST", "/api/status", kToken, "{}", 404, not_found},
      {"POST", "/health", kNone, "{}", 404, not_found},
      {"POST", "/api/accounts/create", kNone, "[1]", 400, not_object},
      {"POST", "/api/accounts/create", kNone, "{}", 401, bad_token},
      {"POST", "/api/accounts/create", kToken, "\"甲\"", 400, not_object},
      {"POST", "/api/accounts/create", kToken, "{\"name\":\"\xFF\"}", 400,
       Json{{"ok", false}, {"error", "请求内容不是有效的 UTF-8 文本"}}},
      {"POST", "/api/accounts/create", kToken, R"({"name":"   "})", 400,
       Json{{"ok", false}, {"status", 400}, {"error", "账号名称不能为空"}}},
      {"POST", "/api/accounts/quota", kToken, R"({"account":"无此号","daily_limit":1})", 400,
       Json{{"ok", false}, {"status", 400}, {"error", "没有找到账号：无此号"}}},
      {"POST", "/api/tasks/stop", kWrongToken, "{}", 401, bad_token},
      {"POST", "/api/projects/jobs/download", kNone, R"({"job_id":"job_x"})", 401, bad_token},
      {"POST", "/api/projects/jobs/download", kToken, R"({"job_id":"job_x"})", 400,
       Json{{"ok", false}, {"status", 400}, {"error", "找不到对应项目任务"}}},
      {"POST", "/api/projects/jobs/download", kToken, "{}", 400,
       Json{{"ok", false}, {"status", 400}, {"error", "缺少 job_id"}}},
      {"POST", "/automation/status?key=" + k, kNone, R"({"job_id":"j"})", 401, bad_key},
      {"POST", "/automation/status", kToken, R"({"key":"x","job_id":"j"})", 401, bad_key},
      {"POST", "/automation/status", kNone, R"({"key":")" + k + R"(","job_id":"j"})", 200,
       echo("automation_status", Json{{"key", k}, {"job_id", "j"}})},
      {"POST", "/automation/status", kNone, "[]", 400, not_object},
      {"POST", "/video", kNone, R"({"account_id":"a","url":"https://x/1.mp4"})", 401, bad_key},
      {"POST", "/video", kNone, "[]", 400, not_object},
  };
  for (const auto& c : cases) {
    std::string authorization;
    // The three credential kinds are built from the live token, so only kToken carries it
    // unchanged.
    if (c.credential == kToken) authorization = bearer();
    if (c.credential == kWrongToken) authorization = bearer() + "x";
    if (c.credential == kLowerBearer) authorization = "bearer " + app().state().control_token;
    // call turns the pump for every case, but refused requests never queue, which the count after
    // the loop confirms.
    const HttpResponse r = call(c.method, c.target, c.body, authorization);
    const std::string label = std::string(c.method) + " " + c.target + " " + c.body;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(json(r), c.expected) << label;
    // These four headers come on every reply, errors included, and each connection is closed after
    // its answer.
    EXPECT_EQ(r.header("server"), "TavrineLocal/" TAVRINE_VERSION) << label;
    EXPECT_EQ(r.header("access-control-allow-origin"), "*") << label;
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8") << label;
    EXPECT_EQ(r.header("connection"), "close") << label;
  }
  // Both /video cases were refused, so no report reached the queue.
  EXPECT_EQ(app().video_events().size(), 0u) << "refused reports are not queued";
  EXPECT_EQ(app().control_events().size(), 0u);
  EXPECT_TRUE(testing::AppSeam::accounts(app()).records().empty());
}

TEST_F(ServerRoutes, QueuedSuccessAndNonAsciiUnescaped) {
  const HttpResponse r = call("POST", "/api/accounts/create", R"({"name":"甲号"})", bearer());
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"name\":\"甲号\""), std::string::npos) << r.body;
  EXPECT_EQ(json(r)["result"]["account"]["name"], "甲号");
  ASSERT_EQ(testing::AppSeam::accounts(app()).records().size(), 1u);
}

TEST_F(ServerRoutes, VideoReportsNeedTheKeyAndAreQueuedWithoutIt) {
  // The key rides in the body here and in the query on the second request; both are accepted.
  const std::string body = R"({"account_id":"a","url":"https://x/1.mp4","key":")" + key() + "\"}";
  // Answered at once, without any pump turn.
  HttpResponse r = send("POST", "/video", body).get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json(r), (Json{{"ok", true}}));
  r = send("POST", "/video?key=" + key(), R"({"account_id":"b"})").get();
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(app().video_events().size(), 2u);
  // The queued report carries no key: it equals the report parsed from the same fields without it.
  EXPECT_EQ(*app().video_events().try_pop(), parse_video_report(Json{{"account_id", "a"}, {"url", "https://x/1.mp4"}}));
  EXPECT_EQ(*app().video_events().try_pop(), parse_video_report(Json{{"account_id", "b"}}));
}

TEST_F(ServerRoutes, EmptyBodyRunsTheActionWithAnEmptyPayload) {
  // Content-Length 0 gives an empty body, which the action receives as an empty payload.
  const std::string request = "POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) +
                              "Authorization: " + bearer() + "\r\nContent-Length: 0\r\n\r\n";
  // raw_exchange runs on another thread while this thread turns the loop, since the create action
  // only runs on a pump turn.
  auto answer = std::async(std::launch::async, [&] { return raw_exchange(port, request); });
  while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) f.loop.advance(100);
  const std::string response = answer.get();
  EXPECT_EQ(raw_status(response), 200) << response;
  ASSERT_EQ(testing::AppSeam::accounts(app()).records().size(), 1u);
  // With no name given, the action picks this generated first name.
  EXPECT_EQ(testing::AppSeam::accounts(app()).records()[0]["name"], "账号001");
}

TEST_F(ServerRoutes, AChunkedBodyFollowedByAHalfCloseCreatesTheNamedAccount) {
  testing::RawConnection connection(port);
  // The JSON is split over two chunks: the 9 bytes {"name":" and the 8 bytes chunky"}, then the
  // final 0 chunk.
  connection.send("POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) + "Authorization: " + bearer() +
                  "\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n{\"name\":\"\r\n8\r\nchunky\"}\r\n0\r\n\r\n");
  // Half-closes the sending side; the server must still read the whole body and answer on the open
  // side.
  connection.finish_sending();
  auto answer = std::async(std::launch::async, [&] { return connection.read_all(); });
  while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) f.loop.advance(100);
  const std::string response = answer.get();
  EXPECT_EQ(raw_status(response), 200) << response;
  ASSERT_EQ(testing::AppSeam::accounts(app()).records().size(), 1u);
  EXPECT_EQ(testing::AppSeam::accounts(app()).records()[0]["name"], "chunky");
}

// The interim answer must leave before the body is read, although answers are sent in one piece.
TEST_F(ServerRoutes, ExpectContinueGetsTheInterimAnswerBeforeTheBody) {
  testing::RawConnection connection(port);
  const std::string body = "{\"name\":\"continued\"}";
  connection.send("POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) + "Authorization: " + bearer() +
                  "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // The body has not been sent yet, so this reply can only be the interim answer, and nothing else
  // is in it.
  EXPECT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send(body);
  auto answer = std::async(std::launch::async, [&] { return connection.read_all(); });
  while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) f.loop.advance(100);
  const std::string response = answer.get();
  EXPECT_EQ(raw_status(response), 200) << response;
  ASSERT_EQ(testing::AppSeam::accounts(app()).records().size(), 1u);
  EXPECT_EQ(testing::AppSeam::accounts(app()).records()[0]["name"], "continued");
}

TEST_F(ServerRoutes, RawRequestRules) {
  struct Case {
    std::string request;
    int status;
    std::string body_contains;
  };
  const std::string auth = "Authorization: " + bearer() + "\r\n";
  // Content-Length must be plain digits (abc, -1 and +2 are refused), two differing lengths are
  // refused, a multipart body fails as not a JSON object, and PUT, DELETE, HEAD and PATCH get 501,
  // the PUT body naming the method.
  const Case cases[] = {
      // A huge body that never comes: answered at once, so it was never read.
      {"POST /api/unknown HTTP/1.1\r\n" + testing::host_line(port) + "Content-Length: 104857600\r\n\r\n", 404,
       "not found"},
      {"POST /api/unknown HTTP/1.1\r\n" + testing::host_line(port) +
           "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n",
       404, "not found"},
      {"POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) + auth + "Content-Length: abc\r\n\r\n", 400,
       "Content-Length"},
      {"POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) + auth + "Content-Length: -1\r\n\r\n", 400,
       "Content-Length"},
      {"POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) + auth + "Content-Length: +2\r\n\r\n{}", 400,
       "Content-Length"},
      {"POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) + auth +
           "Content-Length: 2\r\nContent-Length: 16\r\n\r\n{\"name\":\"two\"}",
       400, "Content-Length 不一致"},
      {"POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) + auth +
           "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 5\r\n\r\n--b--",
       400, "JSON 对象"},
      {"PUT /health HTTP/1.1\r\n" + testing::host_line(port) + "Content-Length: 0\r\n\r\n", 501, "PUT"},
      {"DELETE /api/status HTTP/1.1\r\n" + testing::host_line(port) + "\r\n", 501, ""},
      {"HEAD /health HTTP/1.1\r\n" + testing::host_line(port) + "\r\n", 501, ""},
      {"PATCH /video HTTP/1.1\r\n" + testing::host_line(port) + "Content-Length: 2\r\n\r\n{}", 501, ""},
  };
  for (const auto& c : cases) {
    const std::string response = raw_exchange(port, c.request, 3000);
    EXPECT_EQ(raw_status(response), c.status) << c.request;
    // An empty body_contains is found at position 0, so those cases check only status and the
    // Server header.
    EXPECT_NE(raw_body(response).find(c.body_contains), std::string::npos) << response;
    EXPECT_EQ(raw_header(response, "Server"), "TavrineLocal/" TAVRINE_VERSION) << c.request;
  }
  // None of these raw requests reached an action or the queue.
  EXPECT_TRUE(testing::AppSeam::accounts(app()).records().empty());
  EXPECT_EQ(app().control_events().size(), 0u);
}

TEST_F(ServerRoutes, OptionsAnswersCorsWithoutBody) {
  // Both a made-up path and a real route get the same preflight answer.
  for (const char* path : {"/anything", "/api/status"}) {
    const std::string response = raw_exchange(port, std::string("OPTIONS ") + path + " HTTP/1.1\r\n" +
                                                        testing::host_line(port) + "Origin: https://a.example\r\n\r\n");
    EXPECT_EQ(raw_status(response), 204) << response;
    EXPECT_EQ(raw_header(response, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(raw_header(response, "Access-Control-Allow-Headers"), "Content-Type, Authorization");
    EXPECT_EQ(raw_header(response, "Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(raw_header(response, "Content-Length"), "") << "204 carries no length";
    EXPECT_EQ(raw_body(response), "");
  }
}

// A page whose own name was pointed at 127.0.0.1 sends that name as its Host: it is refused before
// any route is looked at, so it learns neither the version nor the set-up page nor which paths
// exist, and its preflight allows no Authorization header. The loopback names with the desk's
// port are served as before.
TEST_F(ServerRoutes, OnlyTheLoopbackNamesWithTheDesksPortAreServed) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string host_lines;
    bool served;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", true},
      {"Host: localhost:" + p + "\r\n", true},
      {"Host: LocalHost:" + p + "\r\n", true},
      {"Host: [::1]:" + p + "\r\n", true},
      {"Host: evil.example:" + p + "\r\n", false},
      {"Host: 127.0.0.1.evil.example:" + p + "\r\n", false},
      {"Host: localhost.:" + p + "\r\n", false},
      {"Host: 127.0.0.1\r\n", false},  // the default port, not the desk's
      {"Host: localhost:" + std::to_string(port + 1) + "\r\n", false},
      {"Host: 127.0.0.1:0" + p + "\r\n", false},
      {"Host: 127.0.0.1:" + p + "\r\nHost: evil.example:" + p + "\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_lines);
    // Four kinds of request per Host line: a plain route, the set-up page, an unknown path and a
    // preflight asking for Authorization.
    const std::string health = raw_exchange(port, "GET /health HTTP/1.1\r\n" + c.host_lines + "\r\n");
    const std::string setup = raw_exchange(port, "GET /setup?account_name=a HTTP/1.1\r\n" + c.host_lines + "\r\n");
    const std::string unknown = raw_exchange(port, "GET /api/nothing HTTP/1.1\r\n" + c.host_lines + "\r\n");
    const std::string preflight =
        raw_exchange(port, "OPTIONS /api/status HTTP/1.1\r\n" + c.host_lines + "Origin: http://evil.example:" + p +
                               "\r\nAccess-Control-Request-Headers: authorization\r\n\r\n");
    if (c.served) {
      EXPECT_EQ(raw_status(health), 200) << health;
      EXPECT_EQ(raw_status(setup), 200) << setup;
      EXPECT_EQ(raw_status(unknown), 404) << unknown;
      EXPECT_EQ(raw_status(preflight), 204) << preflight;
      EXPECT_EQ(raw_header(preflight, "Access-Control-Allow-Headers"), "Content-Type, Authorization");
      continue;
    }
    // Every refusal is 421 with ok false, and the body leaves out the version string.
    for (const std::string* refused : {&health, &setup, &unknown, &preflight}) {
      EXPECT_EQ(raw_status(*refused), 421) << *refused;
      const Json body = Json::parse(raw_body(*refused), nullptr, false);
      EXPECT_EQ(body.value("ok", true), false) << *refused;
      EXPECT_EQ(raw_body(*refused).find("V" TAVRINE_VERSION), std::string::npos) << *refused;
      EXPECT_EQ(raw_body(*refused).find("Orlenta"), std::string::npos) << *refused;
    }
    EXPECT_EQ(raw_header(preflight, "Access-Control-Allow-Headers"), "") << preflight;
    // Not even an interim answer invites the body.
    const std::string expect = raw_exchange(
        port, "POST /video HTTP/1.1\r\n" + c.host_lines + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(raw_status(expect), 421) << expect;
  }
  // The refusal text names the rejected Host as sent and lists the three accepted forms with the
  // desk's port.
  EXPECT_EQ(Json::parse(raw_body(raw_exchange(port, "GET /health HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n"))),
            (Json{{"ok", false},
                  {"error", "拒绝主机名 evil.example:" + p + "：本机服务只接受 127.0.0.1:" + p + "、localhost:" + p +
                                " 或 [::1]:" + p}}));
}

class WithoutAutomation : public testing::ServerFixture {
  // With no AutomationFiles attached, the file routes answer with a fixed error.
  void prepare(App& a) override { a.set_automation_files(nullptr); }
};

TEST_F(WithoutAutomation, FileRoutesFailPlainly) {
  const Json missing{{"ok", false}, {"error", "自动化文件接口尚未启用"}};
  // The asset route fails as 404 and the clipboard route as 400, with the same error.
  HttpResponse r = call("GET", "/automation/asset?index=0&key=" + key());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(json(r), missing);
  r = call("GET", "/automation/clipboard/prompt?key=" + key());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json(r), missing);
}

TEST_F(ServerRoutes, BodyCapAtFiveMebibytes) {
  const std::string head = R"({"name":"大号","pad":")";
  // Head, padding and the closing quote and brace (the 2 subtracted) total exactly 5242880 bytes,
  // the cap.
  std::string exact = head + std::string(5242880 - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), 5242880u);
  // Written in one go: an HTTP client that sends 5 MiB in small pieces can take longer than the
  // request deadline under an emulator, which is not what this checks.
  const std::string request_head = "POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) +
                                   "Authorization: " + bearer() +
                                   "\r\nContent-Type: application/json\r\nContent-Length: 5242880\r\n\r\n";
  // Sent on another thread while this thread turns the loop, since the create action needs a pump
  // turn.
  auto sent = std::async(std::launch::async, [&] { return testing::raw_exchange(port, request_head + exact); });
  while (sent.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) f.loop.advance(100);
  const std::string whole = sent.get();
  EXPECT_EQ(testing::raw_status(whole), 200) << "a body of exactly the cap is read whole";
  EXPECT_EQ(Json::parse(testing::raw_body(whole))["result"]["account"]["name"], "大号");

  // Declared longer than the cap: exactly the cap is read, and that much no longer parses. The
  // client sends only what is read, so the answer is not lost to a reset.
  const std::string cut = R"({"name":"超大","pad":")" + std::string(5242880, 'a');
  const std::string response = testing::raw_exchange(
      port, "POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) + "Authorization: " + bearer() +
                "\r\nContent-Length: 7340032\r\n\r\n" + cut.substr(0, 5242880));
  EXPECT_EQ(testing::raw_status(response), 400) << response.substr(0, 300);
  EXPECT_NE(testing::raw_body(response).find("parse error"), std::string::npos);
  // Still the one account from the first request; the cut body created nothing.
  EXPECT_EQ(testing::AppSeam::accounts(app()).records().size(), 1u);
  EXPECT_EQ(app().control_events().size(), 0u);
}

TEST_F(ServerRoutes, DeeplyNestedBodiesAreRefusedOnEveryRoute) {
  // 70000 levels, far past the 64-level limit named in the error.
  const std::string deep = std::string(70000, '[') + std::string(70000, ']');
  const std::string k = key();
  struct Case {
    std::string target;
    std::string body;
    bool token;
  };
  // The first case carries no token and the automation and video cases carry their key in the
  // body, so the depth check comes before any credential or route-specific check.
  const Case cases[] = {
      {"/api/accounts/create", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"b\":1}", false},
      {"/api/accounts/create", "{\"name\":" + deep + "}", true},
      {"/api/accounts/quota", "{\"account\":\"甲\",\"daily_limit\":" + deep + "}", true},
      {"/api/projects/create", "{\"name\":\"p\",\"project_dir\":" + deep + "}", true},
      {"/api/tasks/submit", "{\"tasks\":" + deep + "}", true},
      {"/automation/status", "{\"key\":\"" + k + "\",\"job_id\":\"j\",\"status\":" + deep + "}", false},
      {"/video",
       "{\"key\":\"" + k + "\",\"account_id\":\"a\",\"url\":\"https://x/1.mp4\",\"source_order\":" + deep + "}", false},
  };
  for (const auto& c : cases) {
    const HttpResponse r = call("POST", c.target, c.body, c.token ? bearer() : std::string());
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(json(r), (Json{{"ok", false}, {"error", "请求内容嵌套超过 64 层"}})) << c.target;
  }
  EXPECT_EQ(app().video_events().size(), 0u);
  // A turn of the loop proves nothing was queued by these requests.
  f.loop.advance(250);
  EXPECT_TRUE(testing::AppSeam::accounts(app()).records().empty());
  // The server still answers after the deep bodies.
  EXPECT_EQ(call("GET", "/health").status, 200);
}

TEST_F(ServerRoutes, SetupPage) {
  // account_name is URL-decoded, with + as a space, then HTML-escaped; here the first of two
  // values wins, unlike the videos query where the last one does.
  HttpResponse r =
      call("GET", "/setup?account_id=acc_1&account_name=%3Cimg+src%3Dx+onerror%3D%22a()%22%3E&account_name=second");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("access-control-allow-origin"), "") << "the page carries no CORS header";
  EXPECT_EQ(r.body.find("<img"), std::string::npos);
  EXPECT_NE(r.body.find("&lt;img src=x onerror=&quot;a()&quot;&gt;"), std::string::npos) << "first value wins";
  EXPECT_EQ(r.body.find("second"), std::string::npos);

  // An empty account_name still renders the page with this label text.
  r = call("GET", "/setup?account_name=");
  EXPECT_NE(r.body.find("当前账号"), std::string::npos);
}

}  // namespace
}  // namespace tav
