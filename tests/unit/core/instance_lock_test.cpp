// One desk per settings folder and per data root, inside one process: the locks are taken per
// open file, so the test's own lock stands for another desk.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_store.h"
#include "common/paths.h"
#include "common/process.h"
#include "desk/core/instance_lock.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::write_file;

// The test takes the lock itself first, and announce(4321) records a port for that lock. start
// must then throw DeskAlreadyRunning, naming which folder was taken and its holder: this process's
// pid, because the lock is per open file, and the announced port. No settings, token, store or
// profile gets written, and no timer is armed.
TEST(InstanceLock, StartUpOnATakenFolderThrowsBeforeWritingAnything) {
  struct Case {
    const char* what;
    bool data_root;
  };
  for (const Case c : {Case{"settings folder", false}, Case{"data root", true}}) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    const fs::path taken = c.data_root ? f.data_root() : f.config.settings_home;
    auto other = InstanceLock::try_take(taken);
    ASSERT_TRUE(other);
    other->announce(4321);
    App& app = f.make();
    try {
      app.start();
      FAIL() << "start-up must stop";
    } catch (const DeskAlreadyRunning& e) {
      EXPECT_EQ(e.data_root, c.data_root);
      EXPECT_EQ(e.holder.pid, current_process_id());
      EXPECT_EQ(e.holder.port, 4321);
    }
    EXPECT_FALSE(fs::exists(f.config.settings_home / "launcher_settings.json"));
    EXPECT_FALSE(fs::exists(f.config.settings_home / "codex_control_token.txt"));
    EXPECT_FALSE(fs::exists(f.data_root() / "accounts.json"));
    EXPECT_FALSE(fs::exists(f.data_root() / "profiles"));
    EXPECT_EQ(f.loop.pending_timers(), 0u);
  }
}

// While the desk runs, neither folder gives out a new lock, and read_lock_holder reports the
// desk's pid and server port. Destroying the app releases both locks.
TEST(InstanceLock, TheRunningDeskHoldsBothAndSaysWhereItAnswers) {
  AppFixture f;
  App& app = f.start();
  ASSERT_NE(app.server_port(), 0);
  for (const fs::path& folder : {f.config.settings_home, f.data_root()}) {
    EXPECT_FALSE(InstanceLock::try_take(folder)) << folder;
    const LockHolder holder = read_lock_holder(folder);
    EXPECT_EQ(holder.pid, current_process_id());
    EXPECT_EQ(holder.port, app.server_port());
  }
  f.app.reset();
  EXPECT_TRUE(InstanceLock::try_take(f.config.settings_home)) << "released when the desk ends";
  EXPECT_TRUE(InstanceLock::try_take(f.data_root()));
}

// A root locked by the test is refused with a UserError that names the path, and nothing is
// prepared in it. A free root is locked and announced with the server port, and the previous
// root's lock is released.
TEST(InstanceLock, SwitchingToARootInUseIsRefusedAndAFreeOneTakesTheLockAlong) {
  AppFixture f;
  App& app = f.start();
  // weakly_canonical works on a path that does not exist yet, so the path compares equal to
  // state().data_root after a switch.
  const fs::path busy = fs::weakly_canonical(f.home.path()) / "busy";
  auto other = InstanceLock::try_take(busy);
  ASSERT_TRUE(other);
  try {
    app.choose_data_root(busy);
    FAIL() << "the root is in use";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "该数据目录正在被另一个Tavrine工作台使用：" + path_text(busy));
  }
  EXPECT_EQ(app.state().data_root, f.data_root());
  EXPECT_FALSE(fs::exists(busy / "profiles")) << "nothing prepared in a root another desk uses";

  const fs::path free = fs::weakly_canonical(f.home.path()) / "free";
  app.choose_data_root(free);
  EXPECT_EQ(app.state().data_root, free);
  EXPECT_FALSE(InstanceLock::try_take(free));
  EXPECT_EQ(read_lock_holder(free).port, app.server_port());
  EXPECT_TRUE(InstanceLock::try_take(f.data_root())) << "the previous root is free again";
}

}  // namespace
}  // namespace tav
