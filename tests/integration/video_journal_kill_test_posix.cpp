// The real TavrineDesk killed with SIGKILL right after answering video reports: the next start
// records them.
#include <gtest/gtest.h>

#include <memory>

#include "common/http_client.h"
#include "common/json_store.h"
#include "common/paths.h"
#include "common/process.h"
#include "desk/core/token.h"
#include "tests/support/child_process.h"
#include "tests/support/desk_process.h"
#include "tests/support/fake_desk.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

// Every start runs the real TavrineDesk on home_, so each restart reads the same settings and data
// root.
class KilledDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DeskProcess::built()) GTEST_SKIP() << "TavrineDesk is not built (no Qt)";
    desk_.local_app_data = home_.path();
    desk_.port = unused_port();
  }

  std::unique_ptr<ChildProcess> start() { return desk_.start(); }
  std::string url(const std::string& target) const { return desk_.url(target); }
  static HttpOptions quick() { return DeskProcess::quick(); }
  HttpOptions bearer() const { return desk_.bearer(); }
  std::string token() const { return desk_.token(); }

  TempDir home_;
  DeskProcess desk_;
};

TEST_F(KilledDesk, ReportsAnsweredBeforeTheKillAreRecordedAtTheNextStart) {
  auto desk = start();
  const HttpResponse created = http_post(url("/api/accounts/create"), R"({"name":"甲"})", bearer());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string account = Json::parse(created.body)["result"]["account"]["id"];
  const std::string key = derive_automation_key(token());

  std::vector<std::string> sent;
  for (int round = 0; round < 3; ++round) {
    // desk is null after each kill, so rounds 1 and 2 start a fresh process, while round 0 uses
    // the one started above.
    if (!desk) desk = start();
    for (int i = 0; i < 3; ++i) {
      // Each address is unique per round and index, so no report merges with another.
      const std::string address = "https://v.example/" + std::to_string(round) + "-" + std::to_string(i) + ".mp4";
      const Json report{{"account_id", account}, {"url", address}, {"key", key}};
      // /video is allowed by the key in the body, derived from the control token, not by a bearer
      // header.
      const HttpResponse r = http_post(url("/video"), compact_json(report), quick());
      ASSERT_EQ(r.status, 200) << r.body;
      // Inserting at the front keeps sent newest first, the order the list route must return.
      sent.insert(sent.begin(), address);
    }
    // Resetting kills the process before the pump can write videos.json, so only the journal can
    // carry these reports.
    desk.reset();  // SIGKILL at once, well within the video pump's 250 ms
  }

  desk = start();
  // A limit of 100 is above the nine reports, so none are cut off.
  const HttpResponse listed = http_get(url("/api/videos?limit=100"), bearer());
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::vector<std::string> urls;
  const Json list = Json::parse(listed.body);
  for (const auto& video : list["result"]["videos"]) urls.push_back(video["url"]);
  EXPECT_EQ(urls, sent) << "every answered report, newest first";
}

}  // namespace
}  // namespace tav::testing
