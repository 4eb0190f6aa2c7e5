#pragma once
// A started App whose real server listens on a free loopback port, and a real client for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "common/http_client.h"
#include "tests/support/app_fixture.h"

namespace tav::testing {

// Waits (polling) for something another thread does; fails the test after 10 s.
inline bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ServerFixture : public ::testing::Test {
 protected:
  // Override to change f.config or the App before start().
  virtual void prepare(App&) {}

  void SetUp() override {
    prepare_config();
    App& app = f.make();
    prepare(app);
    app.start();
    port = app.server_port();
    ASSERT_GT(port, 0) << app.state().status_text;
  }
  virtual void prepare_config() {}

  App& app() { return *f.app; }
  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }
  std::string bearer() { return "Bearer " + app().state().control_token; }
  const std::string& key() { return app().state().automation_key; }

  HttpOptions options(const std::string& authorization = {}) {
    HttpOptions o;
    o.no_proxy = true;
    o.timeout_ms = 20000;
    if (!authorization.empty()) o.headers.emplace_back("Authorization", authorization);
    return o;
  }

  // Sends without waiting; the answer comes once the control pump has turned (if it must).
  std::future<HttpResponse> send(const std::string& method, const std::string& target, const std::string& body = {},
                                 const std::string& authorization = {}) {
    const HttpOptions o = options(authorization);
    const std::string u = url(target);
    return std::async(std::launch::async,
                      [method, u, body, o] { return method == "GET" ? http_get(u, o) : http_post(u, body, o); });
  }

  // Sends and turns the control pump by hand until the answer is in.
  HttpResponse call(const std::string& method, const std::string& target, const std::string& body = {},
                    const std::string& authorization = {}) {
    auto answer = send(method, target, body, authorization);
    while (answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) f.loop.advance(100);
    return answer.get();
  }

  static Json json(const HttpResponse& r) { return Json::parse(r.body); }

  AppFixture f;
  int port = 0;
};

}  // namespace tav::testing
