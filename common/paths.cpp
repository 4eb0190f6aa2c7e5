/*
 * Locates the program's folders and converts between UTF-8 text and filesystem paths, casting
 * through char8_t so no locale conversion takes part. The folder helpers fall back from
 * LOCALAPPDATA to the home folder or the executable's folder. path_within compares resolved paths
 * component by component, case-folded on Windows.
 */
#include "common/paths.h"

#include <system_error>

#include "common/text.h"

namespace tav {

namespace fs = std::filesystem;

fs::path u8_path(std::string_view utf8) {
  // The cast only relabels the bytes; constructing from a u8string makes the path decode them as
  // UTF-8.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_text(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

fs::path executable_dir() { return executable_path().parent_path(); }

fs::path settings_home() {
  const auto local = env_var("LOCALAPPDATA");
  if (local && !local->empty()) return u8_path(*local) / "OrlentaMultiLauncher";
  return home_dir() / "OrlentaMultiLauncher";
}

fs::path default_data_root() {
  const auto local = env_var("LOCALAPPDATA");
  if (local && !local->empty()) return u8_path(*local) / "OrlentaMultiLauncher" / "data";
  return executable_dir() / "OrlentaMultiLauncher" / "data";
}

fs::path resource_dir() { return executable_dir() / "resources"; }

fs::path resource_path(std::string_view name) { return resource_dir() / u8_path(name); }

std::string first_existing(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    // The error_code form makes an unreadable candidate count as absent instead of throwing.
    std::error_code ec;
    const fs::path p = u8_path(candidate);
    if (fs::is_regular_file(p, ec)) return path_text(p.lexically_normal());
  }
  return {};
}

fs::path expand_user(const fs::path& path) {
  const std::string text = path_text(path);
  if (text == "~") return home_dir();
  // Both separators are accepted; "~name" forms are returned unchanged.
  if (text.rfind("~/", 0) == 0 || text.rfind("~\\", 0) == 0) return home_dir() / u8_path(text.substr(2));
  return path;
}

fs::path absolute_resolved(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // When absolute fails, the path as given is used instead.
  if (ec) abs = path;
  fs::path resolved = fs::weakly_canonical(abs, ec);
  // weakly_canonical resolves the part that exists; on error only the lexical normal form is
  // returned.
  if (ec) return abs.lexically_normal();
  return resolved;
}

namespace {
std::string compare_form(const fs::path& p) {
#ifdef _WIN32
  return casefold(path_text(p));
#else
  return path_text(p);
#endif
}
}  // namespace

bool path_within(const fs::path& child, const fs::path& parent) {
  const fs::path c = absolute_resolved(child);
  const fs::path p = absolute_resolved(parent);
  auto ci = c.begin();
  // The child iterator advances in step with the parent's. Example: parent "/a/b" with child
  // "/a/b/c" gives true; child "/a" runs out first and gives false.
  for (auto pi = p.begin(); pi != p.end(); ++pi, ++ci) {
    if (pi->empty()) continue;  // trailing separator
    if (ci == c.end()) return false;
    if (compare_form(*pi) != compare_form(*ci)) return false;
  }
  return true;
}

}  // namespace tav
