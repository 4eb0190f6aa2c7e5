// The built TavrineDesk, not the server library alone, against requests as the wire brings them:
// a body that stops arriving is answered 408 once the request deadline passes, and the ordinary
// refusals keep their own statuses. Two classes of one qualified name once made the linked program
// take its own wire refusals for some other failure and answer them 400.
#include <gtest/gtest.h>

#include <string>

#include "common/json_store.h"
#include "tests/support/desk_process.h"
#include "tests/support/fake_desk.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

TEST(DeskWire, AStalledBodyIsAnswered408AndOtherRefusalsKeepTheirStatus) {
  if (!DeskProcess::built()) GTEST_SKIP() << "TavrineDesk is not built (no Qt)";
  const TempDir home;
  DeskProcess desk;
  desk.local_app_data = home.path();
  desk.port = unused_port();
  const auto running = desk.start();
  const std::string head = "HTTP/1.1\r\n" + host_line(desk.port);
  const std::string token = "Authorization: Bearer " + desk.token() + "\r\n";

  // One byte of a hundred, then nothing: it waits out the deadline while the others are answered.
  RawConnection stalled(desk.port);
  stalled.send("POST /api/accounts/create " + head + token + "Content-Length: 100\r\n\r\n{");

  struct Case {
    std::string request;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"POST /api/accounts/create " + head + "Content-Length: 14\r\n\r\n{\"name\":\"甲\"}", 401, "Codex 控制密钥无效"},
      {"GET /api/nothing " + head + "\r\n", 404, "not found"},
      {"POST /api/accounts/create " + head + token + "Content-Length: 3\r\n\r\n[1]", 400, "请求内容必须是 JSON 对象"},
      {"POST /api/accounts/create " + head + token + "Content-Length: 1x\r\n\r\n", 400,
       "Content-Length 必须是非负整数"},
      {"GET /health HTTP/1.1\r\nHost: evil.example:" + std::to_string(desk.port) + "\r\n\r\n", 421, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string answer = raw_exchange(desk.port, c.request);
    EXPECT_EQ(raw_status(answer), c.status) << answer;
    const Json body = Json::parse(raw_body(answer), nullptr, false);
    EXPECT_EQ(body.value("ok", true), false) << answer;
    if (!c.error.empty()) {
      EXPECT_EQ(body.value("error", ""), c.error) << answer;
    }
  }

  const std::string answer = stalled.read_all(30000);
  EXPECT_EQ(raw_status(answer), 408) << answer;
  EXPECT_EQ(Json::parse(raw_body(answer), nullptr, false), (Json{{"ok", false}, {"error", "请求接收超时"}})) << answer;
}

}  // namespace
}  // namespace tav::testing
