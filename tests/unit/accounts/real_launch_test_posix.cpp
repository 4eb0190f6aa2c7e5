// A real detached start on this system: the wrapper "browser" sees the ten arguments (and the
// DevTools pipe switches), no descriptor of ours but the pipe, and nothing is left behind as our
// child. The pipe route: the command arrives on descriptor 3, the answer goes back on 4, and the
// browser's input stays open after the desk lets go of its ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/paths.h"
#include "common/process.h"
#include "desk/accounts/devtools_pipe.h"
#include "desk/app/app.h"
#include "tests/support/app_fixture.h"
#include "tests/unit/accounts/launch_output.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::read_file;
using testing::split_nul;
using testing::wait_for_file;
using testing::write_file;

bool has_zombie_child() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == getpid() && state == 'Z') {
      return true;
    }
  }
  return false;
}

TEST(RealLaunch, WrapperBrowserReceivesTheTenArgumentsAndLeavesNoZombie) {
  AppFixture fx;
  fx.config.server_port = 18441;
  SystemProcessSpawner spawner;
  App app(fx.config, fx.loop, fx.clock, spawner, fx.listener, fx.shell);
  app.start();

  // A descriptor without close-on-exec, as a listening socket might be: the browser must not get
  // it. Placed high, clear of the pipe's descriptors 3 to 6.
  int leak[2];
  ASSERT_EQ(pipe(leak), 0);
  const int leaked = fcntl(leak[1], F_DUPFD, 50);
  ASSERT_GE(leaked, 50);

  const fs::path out = fx.home / "argv.bin";
  const fs::path wrapper = fx.home / "bin dir" / "fake chrome";
  write_file(wrapper,
             "#!/bin/sh\n"
             "fd=$(readlink /proc/$$/fd/" +
                 std::to_string(leaked) +
                 " 2>/dev/null)\n"
                 "{ printf '%s\\0' \"$0\" \"$@\"; printf 'fd=%s' \"$fd\"; } > '" +
                 path_text(out) +
                 ".tmp'\n"
                 "mv '" +
                 path_text(out) + ".tmp' '" + path_text(out) + "'\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  testing::AppSeam::browsers(app).choose_browser(path_text(wrapper));

  const Json acc = testing::AppSeam::accounts(app).create_account("张 三");
  testing::AppSeam::browsers(app).launch_account(acc, "https://example.test/?q=a b");

  // Detached: not our child, so it can never become our zombie.
  int status = 0;
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  const std::string written = wait_for_file(out);
  close(leak[0]);
  close(leak[1]);
  close(leaked);
  ASSERT_FALSE(written.empty()) << "the wrapper never ran";
  std::vector<std::string> args = split_nul(written);
  const std::string tail = written.substr(written.rfind('\0') + 1);
  EXPECT_EQ(tail, "fd=") << "inherited descriptor reached the browser";
  std::vector<std::string> expected = testing::AppSeam::browsers(app).browser_arguments(
      path_text(wrapper), acc, app.state().data_root / "profiles" / acc["id"].get<std::string>(),
      "https://example.test/?q=a b");
  ASSERT_EQ(expected.size(), 10u);
  expected.emplace_back("--remote-debugging-pipe");
  expected.emplace_back("--enable-unsafe-extension-debugging");
  EXPECT_EQ(args, expected);
  EXPECT_FALSE(has_zombie_child());
  // The wrapper never answers on the pipe; its exit ends the background wait, and with no
  // extension connecting within the wait the closed pipe counts as the browser's failure.
  const std::string id = acc["id"];
  fx.loop.advance(EXTENSION_CONNECT_TIMEOUT_MS);
  EXPECT_TRUE(testing::run_until(fx.loop, [&] {
    return !testing::AppSeam::browsers(app).extension_links().view(id)["load_error"].get<std::string>().empty();
  }));
}

TEST(RealLaunch, PipeRouteLoadsTheExtensionAndTheBrowserOutlivesOurEnds) {
  AppFixture fx;
  fx.config.server_port = 18442;
  SystemProcessSpawner spawner;
  App app(fx.config, fx.loop, fx.clock, spawner, fx.listener, fx.shell);
  app.start();
  const std::string extension = path_text(absolute_resolved(app.data().extension_root()));
  const std::string command = load_unpacked_message(1, extension);

  const fs::path dir = fx.home / "pipe";
  fs::create_directories(dir);
  const std::string d = path_text(dir);
  const fs::path wrapper = fx.home / "bin" / "chrome";
  // Reads the command, answers, then checks that its input never ends although the desk closed
  // its ends: `cat` waits for the end of file and is stopped after two seconds instead.
  write_file(wrapper,
             "#!/bin/sh\n"
             "head -c " +
                 std::to_string(command.size()) + " <&3 > '" + d +
                 "/command'\n"
                 "printf '{\"method\":\"Event\"}\\0{\"id\":1,\"result\":{\"id\":\"extid\"}}\\0' >&4\n"
                 "if timeout 2 cat <&3 >/dev/null; then r=ended; else r=open; fi\n"
                 "echo $r > '" +
                 d + "/input.tmp'; mv '" + d + "/input.tmp' '" + d + "/input'\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  testing::AppSeam::browsers(app).choose_browser(path_text(wrapper));
  const Json acc = testing::AppSeam::accounts(app).create_account("管道");
  const std::string id = acc["id"];
  testing::AppSeam::browsers(app).launch_account(acc);
  EXPECT_EQ(testing::AppSeam::browsers(app).extension_links().view(id)["state"], "waiting");

  ASSERT_TRUE(testing::run_until(fx.loop, [&] {
    const Json view = testing::AppSeam::browsers(app).extension_links().view(id);
    return view["loaded_by_pipe"].get<bool>() || !view["load_error"].get<std::string>().empty();
  })) << "the pipe's answer never came back to the loop";
  const Json view = testing::AppSeam::browsers(app).extension_links().view(id);
  EXPECT_TRUE(view["loaded_by_pipe"]) << view.dump();
  EXPECT_EQ(read_file(dir / "command"), command);
  EXPECT_EQ(wait_for_file(dir / "input"), "open\n") << "the browser's input ended: a real browser would quit";
  EXPECT_FALSE(has_zombie_child());
}

TEST(RealLaunch, PipeRouteFailureIsKeptForTheWarning) {
  AppFixture fx;
  fx.config.server_port = 18443;
  SystemProcessSpawner spawner;
  App app(fx.config, fx.loop, fx.clock, spawner, fx.listener, fx.shell);
  app.start();
  // A browser that takes no command: it exits at once, like one handing over to a running one.
  const fs::path wrapper = fx.home / "bin" / "chrome";
  write_file(wrapper, "#!/bin/sh\nexit 0\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  testing::AppSeam::browsers(app).choose_browser(path_text(wrapper));
  const Json acc = testing::AppSeam::accounts(app).create_account("乙");
  const std::string id = acc["id"];
  testing::AppSeam::browsers(app).launch_account(acc);
  // Nothing connects within the wait: the closed pipe was no hand-off but the browser's failure,
  // whether its answer came before the wait ran out or after.
  fx.loop.advance(EXTENSION_CONNECT_TIMEOUT_MS);
  ASSERT_TRUE(testing::run_until(fx.loop, [&] {
    return !testing::AppSeam::browsers(app).extension_links().view(id)["load_error"].get<std::string>().empty();
  }));
  const std::string warning = testing::AppSeam::browsers(app).extension_links().view(id)["warning"];
  EXPECT_EQ(warning.rfind("扩展未连接", 0), 0u);
  EXPECT_NE(warning.find("调试管道加载失败："), std::string::npos) << warning;
}

TEST(RealLaunch, StartFailureIsReported) {
  SystemProcessSpawner spawner;
  SpawnRequest request;
  request.argv = {"/nonexistent/browser", "--x"};
  try {
    spawner.spawn(request);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  request.argv = {"/bin/true"};
  request.working_dir = "/nonexistent/dir";
  EXPECT_THROW(spawner.spawn(request), std::system_error);
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
}  // namespace tav
