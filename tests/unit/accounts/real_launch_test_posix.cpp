// A real detached start on this system: the wrapper "browser" sees the ten arguments and no
// descriptor of ours, and nothing is left behind as our child.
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
#include "desk/app/app.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::read_file;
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

std::string wait_for_file(const fs::path& file) {
  // Bounded poll on another process's output, not a timer.
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(file) ? read_file(file) : std::string();
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      out.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

TEST(RealLaunch, WrapperBrowserReceivesTheTenArgumentsAndLeavesNoZombie) {
  AppFixture fx;
  fx.config.server_port = 18441;
  SystemProcessSpawner spawner;
  App app(fx.config, fx.loop, fx.clock, spawner, fx.listener, fx.shell);
  app.start();

  // A descriptor without close-on-exec, as a listening socket might be: the browser must not get it.
  int leak[2];
  ASSERT_EQ(pipe(leak), 0);

  const fs::path out = fx.home / "argv.bin";
  const fs::path wrapper = fx.home / "bin dir" / "fake chrome";
  write_file(wrapper,
             "#!/bin/sh\n"
             "fd=$(readlink /proc/$$/fd/" +
                 std::to_string(leak[1]) +
                 " 2>/dev/null)\n"
                 "{ printf '%s\\0' \"$0\" \"$@\"; printf 'fd=%s' \"$fd\"; } > '" +
                 path_text(out) +
                 ".tmp'\n"
                 "mv '" +
                 path_text(out) + ".tmp' '" + path_text(out) + "'\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  app.browsers().choose_browser(path_text(wrapper));

  const Json acc = app.accounts().create_account("张 三");
  app.browsers().launch_account(acc, "https://example.test/?q=a b");

  // Detached: not our child, so it can never become our zombie.
  int status = 0;
  errno = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  const std::string written = wait_for_file(out);
  close(leak[0]);
  close(leak[1]);
  ASSERT_FALSE(written.empty()) << "the wrapper never ran";
  std::vector<std::string> args = split_nul(written);
  const std::string tail = written.substr(written.rfind('\0') + 1);
  EXPECT_EQ(tail, "fd=") << "inherited descriptor reached the browser";
  std::vector<std::string> expected = app.browsers().browser_arguments(
      path_text(wrapper), acc, app.state().data_root / "profiles" / acc["id"].get<std::string>(),
      "https://example.test/?q=a b");
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args, expected);
  EXPECT_FALSE(has_zombie_child());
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
