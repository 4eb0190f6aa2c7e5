// The updater's checks, called directly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/paths.h"
#include "tests/support/process_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "updater/installer.h"
#include "updater/platform.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tav::updater {
namespace {

namespace fs = std::filesystem;
using tav::testing::TempDir;

// Turns safe_target's outcome into text: an empty string when the path is accepted, the message
// when it throws UpdaterError. Any other exception propagates.
std::string target_error(const fs::path& p) {
  try {
    safe_target(p);
    return {};
  } catch (const UpdaterError& e) {
    return e.what();
  }
}

// HOME and USERPROFILE both point at one temporary folder, so the home rule is exercised whichever
// variable the platform reads. The root and folders one level below it are refused, two levels are
// accepted, and home itself is refused.
TEST(SafeTarget, RefusesRootsShallowFoldersAndHome) {
  TempDir home;
  tav::testing::ScopedEnv h("HOME", path_text(home.path()));
  tav::testing::ScopedEnv p("USERPROFILE", path_text(home.path()));
  const fs::path root = home.path().root_path();

  EXPECT_EQ(target_error(root), "更新目标目录不安全");
  EXPECT_EQ(target_error(root / "Tavrine"), "更新目标目录不安全");
  EXPECT_EQ(target_error(root / "Programs" / "Tavrine"), "");
  // The ".." collapses the path to root/Programs, one level deep, so it is refused like a shallow
  // folder.
  EXPECT_EQ(target_error(root / "Programs" / "Tavrine" / ".."), "更新目标目录不安全");
  EXPECT_EQ(target_error(home.path()), "更新目标目录不安全");
  // Collapses to home itself and is refused; home/apps without ".." is deep enough and accepted.
  EXPECT_EQ(target_error(home.path() / "apps" / ".."), "更新目标目录不安全");
  EXPECT_EQ(target_error(home.path() / "apps"), "");
}

// A link to the root must be judged by where it leads, not by its own deep-looking path. The test
// is skipped where symlinks cannot be made.
TEST(SafeTarget, ResolvesLinksBeforeJudging) {
  TempDir dir;
  if (const std::string why = tav::testing::symlinks_unavailable(dir.path()); !why.empty()) GTEST_SKIP() << why;
  fs::create_directory_symlink(dir.path().root_path(), dir / "to-root");
  EXPECT_EQ(target_error(dir / "to-root"), "更新目标目录不安全");
}

// Backslashes become separators, and "." and empty segments are dropped. ".." is folded while the
// result stays inside. A name that escapes, is rooted, is a UNC share or carries a drive letter,
// even drive-relative, yields an empty path, as does the empty name.
TEST(MemberNames, OnlyNamesThatStayInsideBecomeRelativePaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TavrineDesk.exe", "TavrineDesk.exe"},
      {"a/b/c.txt", "a/b/c.txt"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"a/../b.txt", "b.txt"},
      {"./a//b.txt", "a/b.txt"},
      {"../x", ""},
      {"a/../../x", ""},
      {"..\\x", ""},
      {"/etc/passwd", ""},
      {"\\windows\\x", ""},
      {"//server/share/x", ""},
      {"C:/x", ""},
      {"c:x", ""},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) {
    // generic_string gives forward slashes on every platform, so one expected text serves all of
    // them.
    EXPECT_EQ(member_relative_path(name).generic_string(), expected) << name;
  }
}

// The limit is 4096 bytes of link target. A target of exactly that length is judged and passes,
// though the link itself is not created. 4097 bytes and a 16 MiB deflated target are refused with
// a message naming the member.
TEST(SafeExtract, LinkTargetsLongerThanAnyPathAreRefusedNamingTheLink) {
  using tav::testing::ZipMember;
  TempDir dir;
  const fs::path package = dir / "package.zip";
  const fs::path staging = dir / "staging";
  // The longest target a path can hold is read and judged like any other (the link is not made).
  tav::testing::write_zip(package, {tav::testing::zip_file("TavrineDesk.exe", "new desk"),
                                    tav::testing::zip_link("sub/long-link", std::string(4096, 'a'))});
  fs::create_directories(staging);
  safe_extract(package, staging);
  EXPECT_TRUE(fs::is_regular_file(staging / "TavrineDesk.exe"));
  EXPECT_FALSE(fs::exists(staging / "sub" / "long-link"));

  const std::vector<ZipMember> too_long = {
      tav::testing::zip_link("sub/long-link", std::string(4097, 'a')),
      // Deflated, 16 MiB of target take a few KiB of package and are never read whole.
      {"sub/long-link", std::string(16u << 20, 'a'), ZipMember::Kind::Symlink, 0777, true},
  };
  // Each too-long link is tried against a fresh, empty staging folder.
  for (const auto& link : too_long) {
    SCOPED_TRACE(link.content.size());
    fs::remove_all(staging);
    fs::create_directories(staging);
    tav::testing::write_zip(package, {tav::testing::zip_file("TavrineDesk.exe", "new desk"), link});
    try {
      safe_extract(package, staging);
      ADD_FAILURE() << "extracted";
    } catch (const UpdaterError& e) {
      EXPECT_STREQ(e.what(), "更新包包含不安全路径：链接“sub/long-link”的目标超过 4096 字节");
    }
    // The refusal comes before the harmless first member is written, so nothing reaches staging.
    EXPECT_TRUE(fs::is_empty(staging));
  }
}

// The name must begin with the exact, case-sensitive prefix, and only its final extension counts,
// whose case is ignored.
TEST(MainProgram, RecognisedByPrefixAndExtensionInAnyCase) {
  EXPECT_TRUE(is_main_program("TavrineDesk.exe"));
  EXPECT_TRUE(is_main_program("TavrineDesk-1.6.EXE"));
  EXPECT_TRUE(is_main_program(program_file_name("TavrineDesk")));
  EXPECT_FALSE(is_main_program("tavrinedesk.exe"));
  EXPECT_FALSE(is_main_program("TavrineDesk.exe.txt"));
  EXPECT_FALSE(is_main_program("MyTavrineDesk.exe"));
}

#ifndef _WIN32
// A child that lives until its stdin pipe is closed.
struct Child {
  // Process id of the forked child; it stays 0 inside the child itself.
  pid_t pid = -1;
  // Parent's write end of the pipe. Closing it gives the child end-of-file, which ends its
  // blocking read so it exits.
  int hold = -1;
  Child() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid = fork();
    if (pid == 0) {
      // The child must drop its own copy of the write end. Otherwise the pipe would never reach
      // end-of-file and the child would never exit.
      close(fds[1]);
      char c;
      (void)!read(fds[0], &c, 1);
      // `_exit` leaves without running the test framework's exit handlers or flushing stdio
      // buffers duplicated from the parent.
      _exit(0);
    }
    close(fds[0]);
    hold = fds[1];
  }
  void end() {
    close(hold);
    hold = -1;
  }
  // Closes the pipe if `end` was not called, then reaps the child so no zombie outlives the test.
  ~Child() {
    if (hold >= 0) close(hold);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

TEST(WaitForProcess, WaitsForALiveProcessAndGivesUpAtTheBound) {
  Child child;
  try {
    // The child is alive, so a 100 ms bound must end in the timeout error rather than a return.
    wait_for_process(child.pid, std::chrono::milliseconds(100));
    ADD_FAILURE() << "returned while the process was alive";
  } catch (const UpdaterError& e) {
    EXPECT_STREQ(e.what(), "等待主程序退出超时");
  }
  child.end();
  // Once the pipe is closed the child exits, and the wait returns well within its 30-second bound.
  EXPECT_NO_THROW(wait_for_process(child.pid, std::chrono::seconds(30)));
}
#endif

// An id that has already ended, zero and a negative id each return without waiting or throwing,
// even with a 1 ms bound.
TEST(WaitForProcess, EndedOrImpossibleProcessesReturnAtOnce) {
  EXPECT_NO_THROW(wait_for_process(tav::testing::ended_process_id(), std::chrono::milliseconds(1)));
  EXPECT_NO_THROW(wait_for_process(0, std::chrono::milliseconds(1)));
  EXPECT_NO_THROW(wait_for_process(-5, std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace tav::updater
