// A real start on Windows with the DevTools pipe in the C runtime's handle block: the stand-in
// browser (tests/stand_in) gets the ten arguments and the two pipe switches, reads the command
// from descriptor 3, answers on 4, and the desk marks the extension as loaded. Only the four pipe
// ends are inherited, and the browser's input stays open after the desk lets go of its ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "common/process.h"
#include "desk/accounts/devtools_pipe.h"
#include "desk/app/app.h"
#include "tests/support/app_fixture.h"
#include "tests/unit/accounts/launch_output.h"
#include "tests/support/process_env.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::read_file;
using testing::split_nul;
using testing::wait_for_file;

fs::path stand_in_browser() { return fs::path(TAVRINE_BIN_DIR) / "tavrine_stand_in_browser.exe"; }

// An inheritable handle of ours, as a listening socket or a log file might be: the browser must
// not receive it. Its value reaches the stand-in through the environment.
class InheritableProbe {
 public:
  InheritableProbe() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle_ = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    env_.emplace("TAVRINE_PROBE_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(handle_)));
  }
  ~InheritableProbe() { CloseHandle(handle_); }
  bool valid() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
  std::optional<testing::ScopedEnv> env_;
};

struct Launched {
  fs::path profile;
  Json view;
};

class RealLaunchWin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(stand_in_browser())) GTEST_SKIP() << "the stand-in browser is not built";
    fx_.config.server_port = 0;
    app_ = std::make_unique<App>(fx_.config, fx_.loop, fx_.clock, spawner_, fx_.listener, fx_.shell);
    app_->start();
    testing::AppSeam::browsers(*app_).choose_browser(path_text(stand_in_browser()));
  }

  Launched launch(const Json& account, const std::string& start_url) {
    const std::string id = account["id"];
    testing::AppSeam::browsers(*app_).launch_account(account, start_url);
    EXPECT_EQ(testing::AppSeam::browsers(*app_).extension_links().view(id)["state"], "waiting");
    EXPECT_TRUE(testing::run_until(fx_.loop, [&] {
      const Json view = testing::AppSeam::browsers(*app_).extension_links().view(id);
      return view["loaded_by_pipe"].get<bool>() || !view["load_error"].get<std::string>().empty();
    })) << "the pipe's answer never came back to the loop";
    return {app_->state().data_root / "profiles" / u8_path(id),
            testing::AppSeam::browsers(*app_).extension_links().view(id)};
  }

  AppFixture fx_;
  SystemProcessSpawner spawner_;
  std::unique_ptr<App> app_;
};

TEST_F(RealLaunchWin, PipeRouteLoadsTheExtensionThroughTheHandleBlock) {
  InheritableProbe probe;
  ASSERT_TRUE(probe.valid());
  const Json acc = testing::AppSeam::accounts(*app_).create_account("张 三");
  const Launched run = launch(acc, "https://example.test/?q=a b");
  EXPECT_TRUE(run.view["loaded_by_pipe"]) << run.view.dump();
  EXPECT_EQ(run.view["load_error"], "") << run.view.dump();

  ASSERT_EQ(wait_for_file(run.profile / "done.txt"), "ok");
  std::vector<std::string> expected = testing::AppSeam::browsers(*app_).browser_arguments(
      path_text(stand_in_browser()), acc, run.profile, "https://example.test/?q=a b");
  ASSERT_EQ(expected.size(), 10u);
  expected.emplace_back(REMOTE_DEBUGGING_PIPE_ARG);
  expected.emplace_back(EXTENSION_DEBUGGING_ARG);
  EXPECT_EQ(split_nul(read_file(run.profile / "args.bin")), expected);
  const std::string extension = path_text(absolute_resolved(app_->data().extension_root()));
  EXPECT_EQ(read_file(run.profile / "command.bin"), load_unpacked_message(1, extension));
  EXPECT_EQ(read_file(run.profile / "probe.txt"), "closed") << "an inheritable handle of ours reached the browser";
  EXPECT_EQ(read_file(run.profile / "input.txt"), "open") << "the browser's input ended: a real browser would quit";
}

TEST_F(RealLaunchWin, TheBrowsersRefusalIsKeptForTheWarning) {
  const Json acc = testing::AppSeam::accounts(*app_).create_account("乙");
  const testing::ScopedEnv refuse("TAVRINE_STAND_IN_REFUSE", "Manifest file is missing or unreadable");
  const std::string id = acc["id"];
  testing::AppSeam::browsers(*app_).launch_account(acc, "");
  ASSERT_TRUE(testing::run_until(fx_.loop, [&] {
    const Json view = testing::AppSeam::browsers(*app_).extension_links().view(id);
    return view["loaded_by_pipe"].get<bool>() || !view["load_error"].get<std::string>().empty();
  }));
  const Json view = testing::AppSeam::browsers(*app_).extension_links().view(id);
  EXPECT_FALSE(view["loaded_by_pipe"]) << view.dump();
  EXPECT_NE(view["load_error"].get<std::string>().find("Manifest file is missing"), std::string::npos) << view.dump();
}

TEST(RealLaunchWinStart, StartFailureIsReported) {
  SystemProcessSpawner spawner;
  SpawnRequest request;
  request.argv = {"C:\\nonexistent\\browser.exe", "--x"};
  try {
    spawner.spawn(request);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(e.code().value() == ERROR_FILE_NOT_FOUND || e.code().value() == ERROR_PATH_NOT_FOUND) << e.what();
  }
  EXPECT_THROW(spawner.spawn_with_pipe(request), std::system_error);
}

}  // namespace
}  // namespace tav
