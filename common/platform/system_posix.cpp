/*
 * Posix helpers for environment variables, the home directory, the executable path, owner-only
 * permissions and local time; each is a single call that falls back rather than failing.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/paths.h"

namespace tav {

namespace fs = std::filesystem;

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

fs::path home_dir() {
  // An unset or empty HOME falls back to the password database, then to the working directory.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::current_path();
}

fs::path executable_path() {
  std::error_code ec;
  // /proc/self/exe exists on Linux; where reading it fails, a program name in the working
  // directory is returned instead.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  return fs::current_path() / "TavrineDesk";
}

// 0600 leaves read and write to the owner only.
void restrict_to_owner(const fs::path& path) { ::chmod(path.c_str(), 0600); }

}  // namespace tav

#include "common/local_time.h"

namespace tav {
std::tm local_tm(std::time_t t) {
  std::tm tm{};
  // localtime_r fills the caller's tm instead of a shared static one, so concurrent threads do not
  // overwrite each other's result.
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace tav
