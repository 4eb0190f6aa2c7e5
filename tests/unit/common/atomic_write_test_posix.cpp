#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/json_store.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

Json big_list(const std::string& tag) {
  Json list = Json::array();
  for (int i = 0; i < 20000; ++i) list.push_back(Json{{"id", i}, {"tag", tag}, {"text", "视频记录"}});
  return list;
}

// A writer killed at an arbitrary moment never leaves a store that fails to parse.
TEST(AtomicWrite, KilledWriterLeavesAParsableStore) {
  testing::TempDir dir;
  const auto target = dir / "videos.json";
  const Json a = big_list("a");
  const Json b = big_list("b");
  write_json(target, a);
  for (int round = 0; round < 5; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      for (int i = 0;; ++i) {
        write_json(target, i % 2 ? a : b);
        const char c = 'w';
        if (write(ready[1], &c, 1) != 1) _exit(1);
      }
    }
    close(ready[1]);
    char c;
    // Let it finish a few writes, then kill it mid-way through the next one.
    for (int i = 0; i < 2 + round; ++i) ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    const Json stored = read_json(target, nullptr);
    EXPECT_TRUE(stored == a || stored == b) << "round " << round;
  }
}

}  // namespace
}  // namespace tav
