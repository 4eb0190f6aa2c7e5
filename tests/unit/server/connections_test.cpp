// The local server's connections against raw sockets: body framing, half-closed requests,
// clients that trickle, and more connections than the server serves at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/version.h"
#include "desk/server/local_server.h"
#include "tests/support/raw_http.h"

namespace tav {
namespace {

using namespace std::chrono_literals;
using testing::raw_body;
using testing::raw_exchange;
using testing::raw_header;
using testing::raw_status;
using testing::RawConnection;

constexpr const char* kToken = "t0ken";

// A server on a free port whose control actions echo their payload from a thread of the test,
// and whose video reports are collected.
class Connections : public ::testing::Test {
 protected:
  void start(ConnectionLimits limits = {}) {
    ServerSettings settings;
    settings.control_token = kToken;
    settings.automation_key = std::string(64, 'k');
    settings.connections = limits;
    server_ = std::make_unique<LocalServer>(
        settings, control_,
        [this](VideoReport report) {
          std::lock_guard<std::mutex> lock(mutex_);
          videos_.push_back(std::move(report));
        },
        nullptr);
    server_->start(0);
    port = server_->port();
    pump_ = std::thread([this] {
      while (!stopping_) {
        while (auto request = control_.try_pop()) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++handled_;
          }
          request->reply->put(Json{{"ok", true}, {"result", request->payload}});
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }

  void TearDown() override {
    stopping_ = true;
    if (pump_.joinable()) pump_.join();
    if (server_) server_->stop();
  }

  int handled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handled_;
  }
  std::size_t videos() {
    std::lock_guard<std::mutex> lock(mutex_);
    return videos_.size();
  }

  std::string post(const std::string& path, const std::string& headers, const std::string& body) const {
    return "POST " + path + " HTTP/1.1\r\n" + testing::host_line(port) + "Authorization: Bearer " + kToken + "\r\n" +
           headers + "\r\n" + body;
  }

  // Retries `request` until its status is `status` (the server takes connections in on its own
  // threads, so the count of held connections settles a moment after they connect).
  bool eventually(const std::string& request, int status) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (raw_status(raw_exchange(port, request, 3000)) == status) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  int port = 0;

 private:
  ControlQueue control_;
  std::mutex mutex_;
  std::vector<VideoReport> videos_;
  int handled_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread pump_;
  std::unique_ptr<LocalServer> server_;

 protected:
  void stop_server() { server_->stop(); }
};

TEST_F(Connections, BodyFramingTable) {
  start();
  struct Case {
    std::string headers;
    std::string body;
    int status;
    Json expected;
  };
  auto error = [](const char* message) { return Json{{"ok", false}, {"error", message}}; };
  auto echo = [](Json payload) { return Json{{"ok", true}, {"result", std::move(payload)}}; };
  const Case cases[] = {
      // A chunked body is read, not taken for an empty one.
      {"Transfer-Encoding: chunked\r\n", "8\r\n{\"name\":\r\n9\r\n\"chunky\"}\r\n0\r\n\r\n", 200,
       echo(Json{{"name", "chunky"}})},
      {"Transfer-Encoding: Chunked\r\n", "A;ext=1\r\n{\"n\":\"0123\r\n2\r\n\"}\r\n0\r\n\r\n", 200,
       echo(Json{{"n", "0123"}})},
      // Trailer fields are beyond the library's reader: refused, never taken for an empty body.
      {"Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\nX-Trailer: 1\r\n\r\n", 400, error("请求内容不完整")},
      {"Transfer-Encoding: chunked\r\n", "0\r\n\r\n", 200, echo(Json::object())},
      {"Transfer-Encoding: chunked\r\n", "2\r\n[]\r\n0\r\n\r\n", 400, error("请求内容必须是 JSON 对象")},
      {"Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n", 400, error("请求内容不完整")},
      {"Transfer-Encoding: gzip, chunked\r\n", "", 400, error("不支持的 Transfer-Encoding：gzip, chunked")},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 400,
       error("不支持的 Transfer-Encoding：chunked, chunked")},
      {"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "{}", 400,
       error("Content-Length 与 Transfer-Encoding 不能同时出现")},
      // Two lengths: the same twice is one length, two different ones are refused.
      {"Content-Length: 2\r\nContent-Length: 12\r\n", "{}", 400, error("Content-Length 不一致")},
      {"Content-Length: 12\r\nContent-Length: 12\r\n", "{\"name\":\"a\"}", 200, echo(Json{{"name", "a"}})},
      {"Content-Length: +2\r\n", "{}", 400, error("Content-Length 必须是非负整数")},
      {"Content-Length: 2\r\n", "{}", 200, echo(Json::object())},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    const std::string response = raw_exchange(port, post("/api/accounts/create", c.headers, c.body));
    SCOPED_TRACE(c.headers + c.body);
    EXPECT_EQ(raw_status(response), c.status) << response;
    EXPECT_EQ(Json::parse(raw_body(response), nullptr, false), c.expected) << response;
    EXPECT_EQ(raw_header(response, "Server"), "TavrineLocal/" TAVRINE_VERSION);
    if (c.status == 200) ++accepted;
  }
  EXPECT_EQ(handled(), accepted) << "a refused body never reaches an action";
}

TEST_F(Connections, NestingBeyondTheBoundIsRefusedBeforeAuthorisation) {
  start();
  auto nested = [](int depth) {
    return "{\"a\":" + std::string(static_cast<std::size_t>(depth - 1), '[') + "1" +
           std::string(static_cast<std::size_t>(depth - 1), ']') + ",\"b\":1}";
  };
  const Json too_deep{{"ok", false}, {"error", "请求内容嵌套超过 64 层"}};
  struct Case {
    std::string path;
    std::string credential;
    std::string body;
    int status;
  };
  const Case cases[] = {
      // Any web page can send this as text/plain, without any credential.
      {"/api/accounts/create", "", nested(100000), 400},
      {"/video", "", nested(100000), 400},
      {"/automation/status", "", nested(70000), 400},
      {"/api/accounts/create", std::string("Authorization: Bearer ") + kToken + "\r\n", nested(65), 400},
      {"/api/accounts/create", std::string("Authorization: Bearer ") + kToken + "\r\n", nested(64), 200},
      {"/video?key=" + std::string(64, 'k'), "", nested(64), 200},
  };
  for (const auto& c : cases) {
    const std::string request = "POST " + c.path + " HTTP/1.1\r\n" + testing::host_line(port) +
                                "Content-Type: text/plain\r\n" + c.credential +
                                "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    const std::string response = raw_exchange(port, request);
    SCOPED_TRACE(c.path + " " + std::to_string(c.body.size()));
    EXPECT_EQ(raw_status(response), c.status) << response.substr(0, 300);
    if (c.status == 400) {
      EXPECT_EQ(Json::parse(raw_body(response)), too_deep);
    }
  }
  EXPECT_EQ(handled(), 1);
  EXPECT_EQ(videos(), 1u);
}

TEST_F(Connections, RequestsFollowedByAHalfCloseAreAnswered) {
  start();
  for (int i = 0; i < 20; ++i) {
    RawConnection connection(port);
    const bool get = i % 2 == 0;
    connection.send(get ? "GET /health HTTP/1.1\r\n" + testing::host_line(port) + "\r\n"
                        : post("/api/accounts/create", "Content-Length: 12\r\n", "{\"name\":\"h\"}"));
    connection.finish_sending();
    const std::string response = connection.read_all();
    ASSERT_EQ(raw_status(response), 200) << "round " << i << ": " << response;
    const Json expected = get ? Json{{"ok", true}, {"version", "V" TAVRINE_VERSION}}
                              : Json{{"ok", true}, {"result", Json{{"name", "h"}}}};
    EXPECT_EQ(Json::parse(raw_body(response)), expected);
  }
}

// Sends one byte every 20 ms on its own thread until the test ends or the server closes.
class Trickle {
 public:
  Trickle(int port, const std::string& start) : connection_(port) {
    connection_.send(start);
    thread_ = std::thread([this] {
      for (int i = 0; i < 1000 && !done_; ++i) {
        try {
          connection_.send("a");
        } catch (const std::exception&) {
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~Trickle() {
    done_ = true;
    thread_.join();
  }
  std::string read_all() { return connection_.read_all(3000); }

 private:
  RawConnection connection_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(Connections, ATricklingClientIsCutOffAtTheRequestDeadline) {
  ConnectionLimits limits;
  limits.request_deadline = 300ms;
  start(limits);
  const Json timed_out{{"ok", false}, {"error", "请求接收超时"}};
  // The body never completes: answered 408, the action does not run.
  {
    Trickle client(port, post("/api/accounts/create", "Content-Length: 100000\r\n", "{\"name\":\""));
    const std::string response = client.read_all();
    EXPECT_EQ(raw_status(response), 408) << response;
    EXPECT_EQ(Json::parse(raw_body(response), nullptr, false), timed_out);
  }
  // Header lines that never end: the same.
  {
    Trickle client(port, "GET /health HTTP/1.1\r\nX-Slow: ");
    const std::string response = client.read_all();
    EXPECT_EQ(raw_status(response), 408) << response;
    EXPECT_EQ(Json::parse(raw_body(response), nullptr, false), timed_out);
  }
  EXPECT_EQ(handled(), 0);
}

TEST_F(Connections, BeyondTheConnectionLimitHealthAnswersAndTheRestIs503) {
  ConnectionLimits limits;
  limits.max_connections = 3;
  limits.request_deadline = 60s;
  start(limits);
  const std::string status = "GET /api/status HTTP/1.1\r\n" + testing::host_line(port) + "\r\n";
  ASSERT_EQ(raw_status(raw_exchange(port, status)), 401);

  // Clients that never finish their request hold every thread: one more than the limit, since the
  // probe's connection may still be counted when they arrive (the last of them is then answered
  // busy and closed), and three must remain once it goes.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    held.back()->send("POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) +
                      "Content-Length: 100\r\n\r\n{");
  }
  ASSERT_TRUE(eventually(status, 503));
  // More slow clients beyond the limit do not hold up the answers to the others.
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(port));
    waiting.back()->send("GET /heal");
  }

  std::string response = raw_exchange(port, "GET /health?probe=1 HTTP/1.1\r\n" + testing::host_line(port) + "\r\n");
  EXPECT_EQ(raw_status(response), 200) << response;
  EXPECT_EQ(Json::parse(raw_body(response), nullptr, false), (Json{{"ok", true}, {"version", "V" TAVRINE_VERSION}}));
  EXPECT_EQ(raw_header(response, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(raw_header(response, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(raw_header(response, "Server"), "TavrineLocal/" TAVRINE_VERSION);

  // A page under a name of its own learns nothing here either.
  response = raw_exchange(port, "GET /health HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(raw_status(response), 421) << response;
  EXPECT_EQ(raw_body(response).find(TAVRINE_VERSION), std::string::npos) << response;

  response = raw_exchange(port, post("/video", "Content-Length: 2\r\n", "{}"));
  EXPECT_EQ(raw_status(response), 503) << response;
  EXPECT_EQ(Json::parse(raw_body(response), nullptr, false),
            (Json{{"ok", false}, {"error", "本地服务连接已满，请稍后重试"}}));
  EXPECT_EQ(videos(), 0u);

  // Once the held connections go, requests are served again.
  held.clear();
  EXPECT_TRUE(eventually(status, 401));
}

TEST_F(Connections, StoppingDoesNotWaitForStalledClients) {
  ConnectionLimits limits;
  limits.request_deadline = 120s;
  start(limits);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 5; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(port));
    stalled.back()->send("POST /api/accounts/create HTTP/1.1\r\n" + testing::host_line(port) +
                         "Content-Length: 100\r\n\r\n{");
  }
  ASSERT_TRUE(eventually("GET /health HTTP/1.1\r\n" + testing::host_line(port) + "\r\n", 200));
  const auto before = std::chrono::steady_clock::now();
  stop_server();
  // Far below the deadline the stalled clients would otherwise be given.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

}  // namespace
}  // namespace tav
