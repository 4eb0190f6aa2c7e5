// One desk per settings folder and per data root, with real processes: a second start asks the
// running desk to show its window and ends; when the holder does not answer it says so; in
// neither case does it write anything.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/json_store.h"
#include "common/paths.h"
#include "desk/core/instance_lock.h"
#include "tests/support/desk_process.h"
#include "tests/support/fake_desk.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

// The running desk notes in its own diagnostics that it was asked to show itself (on this platform
// Qt cannot raise a window): that file is the running desk's, not the second start's.
std::map<std::string, std::string> without_diagnostics(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) { return file.first.find("logs/diagnostics-") != std::string::npos; });
  return files;
}

namespace fs = std::filesystem;

class SingleDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DeskProcess::built()) GTEST_SKIP() << "TavrineDesk is not built (no Qt)";
    first.local_app_data = home.path();
    first.port = unused_port();
  }

  TempDir home;
  DeskProcess first;
};

TEST_F(SingleDesk, ASecondStartOnTheSameSettingsEndsAndChangesNothing) {
  auto running = first.start();
  const HttpResponse created = http_post(first.url("/api/accounts/create"), R"({"name":"甲"})", first.bearer());
  ASSERT_EQ(created.status, 200) << created.body;
  const auto settings_before = folder_contents(first.settings_home());

  // A double-click while the first sits in the tray (same environment), and the bridge's
  // autostart with another port in its environment: both find the first through its lock.
  for (const int port : {first.port, unused_port()}) {
    DeskProcess second = first;
    second.port = port;
    const ChildResult r = second.run_to_exit();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Tavrine工作台已在运行"), std::string::npos) << r.err;
  }
  EXPECT_EQ(without_diagnostics(folder_contents(first.settings_home())), without_diagnostics(settings_before))
      << "nothing written, the data root included";
  const HttpResponse accounts = http_get(first.url("/api/accounts"), first.bearer());
  ASSERT_EQ(accounts.status, 200);
  EXPECT_EQ(Json::parse(accounts.body)["result"]["accounts"].size(), 1u) << "the first desk runs on";
}

// The test holds the lock itself and names a stand-in desk as the holder, to see what the second
// start sends and what it does when the answer is a refusal.
TEST_F(SingleDesk, TheHolderIsAskedToShowItsWindowWithTheToken) {
  const fs::path settings = first.settings_home();
  FakeDesk holder;
  write_file(settings / "codex_control_token.txt", holder.token() + "\n");
  auto lock = InstanceLock::try_take(settings);
  ASSERT_TRUE(lock);
  lock->announce(holder.port());
  const auto before = folder_contents(settings);

  const ChildResult shown = first.run_to_exit();
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  const auto asked = holder.requests_to("/api/ui/open");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + holder.token());
  EXPECT_EQ(Json::parse(asked[0].body), (Json{{"taskbar", false}})) << "the window, not the workbench tab";

  // A holder that refuses (another token): the user is told, and nothing is written either.
  FakeDesk stranger(std::string(64, 'b'));
  lock->announce(stranger.port());
  const ChildResult refused = first.run_to_exit();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("Tavrine工作台已在运行（进程 "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("没有写入任何文件"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Codex 控制密钥无效"), std::string::npos) << "the holder's answer: " << refused.err;
  lock->announce(holder.port());
  EXPECT_EQ(folder_contents(settings), before);
  EXPECT_FALSE(fs::exists(first.default_data_root()));
}

TEST_F(SingleDesk, ADataRootInUseByADeskOfAnotherSettingsFolderIsRefused) {
  auto running = first.start();
  ASSERT_EQ(http_get(first.url("/api/status"), first.bearer()).status, 200);  // start-up has ended
  const fs::path root = first.default_data_root();
  const auto root_before = folder_contents(root);

  TempDir other_home;
  DeskProcess second;
  second.local_app_data = other_home.path();
  second.port = unused_port();
  const std::string settings_text = compact_json(Json{{"data_root", path_text(root)}});
  write_file(second.settings_home() / "launcher_settings.json", settings_text);

  const ChildResult r = second.run_to_exit();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("数据目录 " + path_text(fs::canonical(root)) + " 正在被另一个Tavrine工作台使用"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(second.settings_home() / "launcher_settings.json"), settings_text);
  EXPECT_FALSE(fs::exists(second.settings_home() / "codex_control_token.txt"));
  EXPECT_EQ(without_diagnostics(folder_contents(root)), without_diagnostics(root_before));
  EXPECT_EQ(http_get(first.url("/health"), DeskProcess::quick()).status, 200);
}

}  // namespace
}  // namespace tav::testing
