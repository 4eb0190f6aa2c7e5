// The real TavrineDesk killed with SIGKILL right after answering video reports: the next start
// records them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/http_client.h"
#include "common/json_store.h"
#include "common/paths.h"
#include "common/process.h"
#include "desk/core/token.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_desk.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class KilledDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = fs::path(TAVRINE_BIN_DIR) / program_file_name("TavrineDesk");
    if (!fs::exists(program_)) GTEST_SKIP() << "TavrineDesk is not built (no Qt)";
    port_ = unused_port();
  }

  // Starts the desk and waits until it answers /health.
  std::unique_ptr<ChildProcess> start() {
    ChildOptions options;
    options.argv = {path_text(program_)};
    options.env["LOCALAPPDATA"] = path_text(home_.path());
    options.env["TAVRINE_CONTROL_PORT"] = std::to_string(port_);
    options.env["QT_QPA_PLATFORM"] = std::string("offscreen");
    options.env["DISPLAY"] = std::nullopt;
    auto desk = std::make_unique<ChildProcess>(options);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      try {
        if (http_get(url("/health"), quick()).status == 200) return desk;
      } catch (const HttpError&) {
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the desk did not answer /health";
    return desk;
  }

  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  static HttpOptions quick() {
    HttpOptions options;
    options.no_proxy = true;
    options.timeout_ms = 5000;
    return options;
  }
  HttpOptions bearer() const {
    HttpOptions options = quick();
    options.timeout_ms = 20000;
    options.headers.emplace_back("Authorization", "Bearer " + token());
    return options;
  }
  std::string token() const {
    std::string text = read_file(home_.path() / "OrlentaMultiLauncher" / "codex_control_token.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
  }

  fs::path program_;
  TempDir home_;
  int port_ = 0;
};

TEST_F(KilledDesk, ReportsAnsweredBeforeTheKillAreRecordedAtTheNextStart) {
  auto desk = start();
  const HttpResponse created = http_post(url("/api/accounts/create"), R"({"name":"甲"})", bearer());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string account = Json::parse(created.body)["result"]["account"]["id"];
  const std::string key = derive_automation_key(token());

  std::vector<std::string> sent;
  for (int round = 0; round < 3; ++round) {
    if (!desk) desk = start();
    for (int i = 0; i < 3; ++i) {
      const std::string address = "https://v.example/" + std::to_string(round) + "-" + std::to_string(i) + ".mp4";
      const Json report{{"account_id", account}, {"url", address}, {"key", key}};
      const HttpResponse r = http_post(url("/video"), compact_json(report), quick());
      ASSERT_EQ(r.status, 200) << r.body;
      sent.insert(sent.begin(), address);
    }
    desk.reset();  // SIGKILL at once, well within the video pump's 250 ms
  }

  desk = start();
  const HttpResponse listed = http_get(url("/api/videos?limit=100"), bearer());
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::vector<std::string> urls;
  const Json list = Json::parse(listed.body);
  for (const auto& video : list["result"]["videos"]) urls.push_back(video["url"]);
  EXPECT_EQ(urls, sent) << "every answered report, newest first";
}

}  // namespace
}  // namespace tav::testing
