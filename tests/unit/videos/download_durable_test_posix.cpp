// A downloaded file reaches the disk before its name does. The test program's own fsync and
// rename stand in front of the C library's, so the order in which a download reaches them can be
// watched.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "desk/videos/video_downloads.h"
#include "tests/support/fixture_http_server.h"
#include "tests/support/temp_dir.h"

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

namespace tav::testing {
namespace {

TEST(DownloadedFile, IsFlushedBeforeTheRenameAndTheFolderAfter) {
  FixtureHttpServer server;
  server.serve("/v1", video_reply(4096));
  TempDir dir;
  const std::filesystem::path folder = std::filesystem::canonical(dir.path());
  const std::filesystem::path target = folder / "1-1.mp4";
  RequestSetup setup;
  setup.timeout = std::chrono::seconds(5);
  calls.clear();
  watching = true;
  fetch_to_file(server.url("/v1"), target, setup, true, nullptr);
  watching = false;
  const std::string part = target.string() + ".part";
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + part, "rename " + part + " " + target.string(),
                                             "fsync " + folder.string()}));
  EXPECT_EQ(read_file(target), fixture_bytes(4096));
}

}  // namespace
}  // namespace tav::testing
