// A detached start hands the program none of our descriptors (a listening socket would keep the
// desk's port after it exits), also on a kernel without close_range: a seccomp filter plays that
// kernel, in a child process of its own (death-test style), since a filter cannot be taken back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "common/paths.h"
#include "common/process.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// close_range fails with ENOSYS from here on, in this process and everything it starts.
bool refuse_close_range() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether this system lets a process filter its own calls (a container may not).
bool filters_allowed() {
  const pid_t child = fork();
  if (child == 0) _exit(refuse_close_range() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In the child: descriptors without close-on-exec, low and high, then a started shell that lists
// its own. 0 when none of ours reached it, 1 when one did, 2 when the list never came.
int start_and_list(bool without_close_range) {
  if (without_close_range && !refuse_close_range()) return 3;
  int leak[2];
  if (pipe(leak) != 0) return 3;
  const int low = fcntl(leak[1], F_DUPFD, 50);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const int high = fcntl(leak[1], F_DUPFD, static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096) - 8));
  const testing::TempDir dir;
  const fs::path out = dir / "fds.txt";
  const std::string list =
      "ls /proc/$$/fd > '" + path_text(out) + ".tmp' && mv '" + path_text(out) + ".tmp' '" + path_text(out) + "'";
  SystemProcessSpawner().spawn(SpawnRequest{{"/bin/sh", "-c", list}, "", false});
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(out)) return 2;
  const std::string seen = testing::read_file(out);
  std::fprintf(stderr, "descriptors of the started program: %s\n", seen.c_str());
  for (const int fd : {leak[0], leak[1], low, high}) {
    if (fd >= 0 && ("\n" + seen).find("\n" + std::to_string(fd) + "\n") != std::string::npos) return 1;
  }
  return 0;
}

TEST(DetachedStart, NoDescriptorOfOursReachesTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(start_and_list(false)), ::testing::ExitedWithCode(0), "");
  if (!filters_allowed()) GTEST_SKIP() << "this system does not let a process filter its calls";
  EXPECT_EXIT(_exit(start_and_list(true)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tav
