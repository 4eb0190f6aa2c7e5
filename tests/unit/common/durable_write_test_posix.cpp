#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "tests/support/temp_dir.h"

// The test program's own fsync and rename stand in front of the C library's, so the order in
// which a store write reaches them can be watched.
namespace {

bool watching = false;
std::vector<std::string> calls;

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  if (watching) calls.push_back("fsync " + fd_path(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  if (watching) calls.push_back(std::string("rename ") + from + " " + to);
  return real(from, to);
}

namespace tav {
namespace {

TEST(WriteJson, FlushesTheTemporaryBeforeTheRenameAndTheFolderAfter) {
  testing::TempDir dir;
  const std::filesystem::path folder = std::filesystem::canonical(dir.path());
  write_json(folder / "accounts.json", Json::array({"old"}));
  calls.clear();
  watching = true;
  write_json(folder / "accounts.json", Json::array({"new"}));
  watching = false;
  const std::string store = (folder / "accounts.json").string();
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + store + ".tmp", "rename " + store + ".tmp " + store,
                                             "fsync " + folder.string()}));
  EXPECT_EQ(read_json(folder / "accounts.json", nullptr), Json::array({"new"}));
}

}  // namespace
}  // namespace tav
