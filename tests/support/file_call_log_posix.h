#pragma once
// Watches the order in which code reaches fsync and rename: the including test program's own
// definitions stand in front of the C library's and note each call while `watching` is set.
// Include it from exactly one file of a test program.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace tav::testing::file_calls {

inline bool watching = false;
inline std::vector<std::string> calls;  // "fsync {path}", "rename {from} {to}"

inline std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace tav::testing::file_calls

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  namespace log = tav::testing::file_calls;
  if (log::watching) log::calls.push_back("fsync " + log::fd_path(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  namespace log = tav::testing::file_calls;
  if (log::watching) log::calls.push_back(std::string("rename ") + from + " " + to);
  return real(from, to);
}
