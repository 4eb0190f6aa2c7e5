/*
 * Installs a ZIP update into an installation folder in a fixed order: check the target and the
 * package, extract into a staging folder inside the work folder, pick the payload root, require a
 * main program, then copy every payload file over the installation. safe_extract checks every
 * member, and where every link points, before it writes anything. copy_phase records each
 * destination with its backup before touching it, so roll_back can restore replaced files, delete
 * new ones and remove the folders the copy created. Staging is removed on success and on failure;
 * the rollback folder stays.
 */
#include "updater/installer.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_copy.h"
#include "common/local_time.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/zip_reader.h"
#include "updater/platform.h"

namespace tav::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsafeTarget = "更新目标目录不安全";
constexpr const char* kUnsafeMember = "更新包包含不安全路径";
// Upper bound in bytes on a link member's stored target; a longer one is refused without reading
// it all.
constexpr std::uint64_t kMaxLinkTarget = 4096;

// Equal when each path lies within the other, as path_within judges it.
bool same_path(const fs::path& a, const fs::path& b) { return path_within(a, b) && path_within(b, a); }

std::size_t component_count(const fs::path& p) {
  // The root counts as one component, so "/opt/app" gives 3 and "/opt" gives 2.
  std::size_t count = p.has_root_path() ? 1 : 0;
  for (const auto& part : p.relative_path()) {
    if (!part.empty()) ++count;
  }
  return count;
}

// Lexical steps of a stored name; nothing when it climbs above its start.
std::optional<std::vector<std::string>> relative_steps(std::string name, std::vector<std::string> start = {}) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/') return std::nullopt;
  const bool drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return std::nullopt;
  std::vector<std::string> steps = std::move(start);
  std::size_t begin = 0;
  // Using <= lets the segment after the last slash be read; empty segments from "//" or a trailing
  // slash, and ".", are dropped, so "a//./b/" gives a, b.
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(begin, end - begin);
    // ".." removes a step and refuses once nothing is left to remove: "a/../b" gives b, while
    // "../x" and "a/../../x" give nothing.
    if (part == "..") {
      if (steps.empty()) return std::nullopt;
      steps.pop_back();
    } else if (!part.empty() && part != ".") {
      steps.push_back(part);
    }
    begin = end + 1;
  }
  return steps;
}

fs::path join_steps(const std::vector<std::string>& steps) {
  fs::path out;
  for (const auto& s : steps) out /= u8_path(s);
  return out;
}

// Copies a file with its modification time and permission bits.
void copy_with_attributes(const fs::path& from, const fs::path& to) {
  copy_file_replacing(from, to);
  fs::last_write_time(to, fs::last_write_time(from));
  fs::permissions(to, fs::status(from).permissions(), fs::perm_options::replace);
}

std::vector<fs::path> regular_files_below(const fs::path& root) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path());
  }
  // A fixed order keeps runs repeatable and the roll-back order meaningful.
  std::sort(files.begin(), files.end());
  return files;
}

// What the copy phase changed in the installation: (destination, backup) per file, and the
// folders it created, in the order it created them.
struct Copied {
  std::vector<std::pair<fs::path, fs::path>> pairs;
  std::vector<fs::path> folders;
};

// Undoes entries newest first: a file whose backup exists is restored from it, and a file without
// one was new and is removed; each failure is logged and the loop moves on.
void roll_back(const Copied& copied, Diagnostics& log) {
  log.warning("roll-back", std::to_string(copied.pairs.size()) + " files to restore");
  for (auto it = copied.pairs.rbegin(); it != copied.pairs.rend(); ++it) {
    std::error_code ec;
    if (fs::exists(it->second, ec)) {
      try {
        copy_with_attributes(it->second, it->first);
        log.info("roll-back", "restored " + path_text(it->first));
      } catch (const std::exception& e) {
        // The others are still restored; this one stays as the copy left it.
        log.caught("roll-back: restoring " + path_text(it->first), e, DiagnosticLevel::error);
      }
    } else {
      fs::remove(it->first, ec);
      if (ec) {
        log.error("roll-back", "cannot remove the new file " + path_text(it->first) + ": " + ec.message());
      } else {
        log.info("roll-back", "removed the new file " + path_text(it->first));
      }
    }
  }
  // Deepest first; a folder that holds anything else is not empty and stays.
  for (auto it = copied.folders.rbegin(); it != copied.folders.rend(); ++it) {
    std::error_code ec;
    // The error code absorbs the failure for folders that are not empty.
    fs::remove(*it, ec);
  }
}

// Creates the folder with its missing parents below `target`, noting each one it creates.
void create_noted(const fs::path& folder, const fs::path& target, std::vector<fs::path>& created) {
  std::vector<fs::path> missing;
  // Walks up from the folder and stops at the target, outside it, or at the first existing
  // ancestor: with T/a existing, T/a/b/c collects T/a/b/c and T/a/b.
  for (fs::path at = folder; at != target && path_within(at, target) && !fs::exists(at); at = at.parent_path()) {
    missing.push_back(at);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Created parent first, and only folders this call actually made are recorded, so roll_back
    // never removes a folder that was already there.
    if (fs::create_directory(*it)) created.push_back(*it);
  }
  fs::create_directories(folder);
}

// Ends at the first exception, leaving in copied what is needed to undo every file and folder
// touched so far.
void copy_phase(const fs::path& source, const fs::path& target, const fs::path& backup,
                const std::vector<fs::path>& files, const fs::path& self_name, Copied& copied, Diagnostics& log) {
  for (const auto& file : files) {
    const fs::path relative = file.lexically_relative(source);
    // The resolved destination must still lie inside the target, or the whole install fails.
    const fs::path destination = absolute_resolved(target / relative);
    if (!path_within(destination, target)) throw UpdaterError("更新文件目标路径不安全");
    // Compared by the platform's file-name rule, so on Windows the updater's own name matches in
    // any case.
    if (!self_name.empty() && same_file_name(destination.filename(), self_name)) {
      log.info("copy", "skipped (the running updater): " + path_text(relative));
      continue;
    }
    const fs::path saved = backup / relative;
    // Only an existing file gets a backup; a missing backup later tells roll_back the file was
    // new.
    if (fs::exists(destination)) {
      fs::create_directories(saved.parent_path());
      copy_with_attributes(destination, saved);
    }
    // Recorded before copying, so a copy that breaks off part-way is still undone.
    copied.pairs.emplace_back(destination, saved);
    create_noted(destination.parent_path(), target, copied.folders);
    copy_with_attributes(file, destination);
    log.info("copy", path_text(relative));
  }
}

}  // namespace

fs::path safe_target(const fs::path& path) {
  fs::path target = absolute_resolved(path);
  // Refuses a bare root, the home folder itself and anything under three components, so "/opt"
  // fails while "/opt/app" passes.
  if (!target.has_relative_path() || same_path(target, home_dir()) || component_count(target) < 3) {
    throw UpdaterError(kUnsafeTarget);
  }
  return target;
}

fs::path member_relative_path(const std::string& name) {
  const auto steps = relative_steps(name);
  return steps ? join_steps(*steps) : fs::path();
}

void safe_extract(const fs::path& package, const fs::path& destination) {
  // The first loop checks every member and builds the plan; nothing is written until all members
  // pass, so one bad name leaves the destination untouched.
  const fs::path root = absolute_resolved(destination);
  ZipReader zip(package);
  struct Planned {
    const ZipEntry* entry;
    fs::path path;
  };
  std::vector<Planned> plan;
  for (const auto& entry : zip.entries()) {
    const auto steps = relative_steps(entry.name);
    if (!steps) throw UpdaterError(kUnsafeMember);
    const fs::path path = root / join_steps(*steps);
    if (!path_within(path, root)) throw UpdaterError(kUnsafeMember);
    if (entry.is_symlink) {
      // Where the link would point, taken from its own folder.
      std::vector<std::string> folder = *steps;
      // Dropping the link's own name gives its folder, so a link at bin/tool pointing to
      // "../lib/x" resolves to lib/x and passes, while "../../x" climbs out and fails.
      if (!folder.empty()) folder.pop_back();
      // A link target is a path: anything longer than a path can be is refused unread.
      const auto target = zip.read_at_most(entry.index, kMaxLinkTarget);
      if (!target) {
        throw UpdaterError(std::string(kUnsafeMember) + "：链接“" + entry.name + "”的目标超过 " +
                           std::to_string(kMaxLinkTarget) + " 字节");
      }
      const auto pointed = relative_steps(*target, folder);
      if (!pointed || !path_within(root / join_steps(*pointed), root)) throw UpdaterError(kUnsafeMember);
      continue;  // never created: a package for an installation folder has no use for links
    }
    plan.push_back({&entry, path});
  }
  for (const auto& item : plan) {
    if (item.entry->is_dir) {
      fs::create_directories(item.path);
      continue;
    }
    // A file member whose name reduces to no steps, such as "a/..", would land on the root itself
    // and is skipped.
    if (item.path == root) continue;
    fs::create_directories(item.path.parent_path());
    zip.extract_to(item.entry->index, item.path);
    // Any execute bit in the stored Unix mode adds execute for owner, group and others.
    if (item.entry->unix_mode & 0111) {
      fs::permissions(item.path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add);
    }
  }
}

fs::path payload_root(const fs::path& staging) {
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(staging)) {
    if (entry.path().filename() != MACOSX_FOLDER) entries.push_back(entry);
  }
  // A single real folder, such as App holding the whole tree, is unwrapped; anything else,
  // including one folder beside a file, uses staging itself.
  if (entries.size() == 1 && entries.front().is_directory() && !entries.front().is_symlink()) {
    return entries.front().path();
  }
  return staging;
}

bool is_main_program(const fs::path& file_name) {
  const std::string name = path_text(file_name);
  if (name == program_file_name("TavrineDesk")) return true;
  // Prefix plus a ".exe" suffix in any case: "TavrineDesk-x64.EXE" matches; the size check guards
  // the substr.
  return name.rfind("TavrineDesk", 0) == 0 && name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".exe";
}

void install(const fs::path& package, const fs::path& target_path, const fs::path& launch,
             const InstallOptions& options) {
  Diagnostics& log = options.diagnostics ? *options.diagnostics : no_diagnostics();
  const std::string stamp = format_local_time(std::time(nullptr), "%Y%m%d-%H%M%S");
  log.info("install", "package " + path_text(package) + ", target " + path_text(target_path));
  const fs::path target = safe_target(target_path);
  const fs::path archive = fs::absolute(package);
  std::error_code ec;
  if (!fs::is_regular_file(archive, ec) || lower(path_text(archive.extension())) != ".zip") {
    throw UpdaterError("更新包不存在");
  }

  const fs::path work = target / WORK_FOLDER;
  const fs::path staging = work / "staging";
  const fs::path backup = work / ("rollback-" + stamp);
  // A staging folder left by an earlier run is cleared, so old files cannot mix into this payload.
  if (fs::exists(staging)) fs::remove_all(staging);
  fs::create_directories(staging);
  fs::create_directories(backup);

  log.info("stage", "backup folder " + path_text(backup));
  safe_extract(archive, staging);
  const fs::path source = payload_root(staging);
  const std::vector<fs::path> files = regular_files_below(source);
  log.info("stage", std::to_string(files.size()) + " files extracted below " + path_text(source));
  // Checked before any installed file is touched, so a package without the main program changes
  // only the work folder.
  if (std::none_of(files.begin(), files.end(), [](const fs::path& f) { return is_main_program(f.filename()); })) {
    throw UpdaterError("更新包中缺少主程序");
  }

  Copied copied;
  // On any exception the copy is rolled back, staging removed, and the same exception rethrown.
  try {
    copy_phase(source, target, backup, files, options.self_name, copied, log);
  } catch (...) {
    log.caught_current("copy", DiagnosticLevel::error);
    roll_back(copied, log);
    fs::remove_all(staging, ec);
    throw;
  }
  fs::remove_all(staging, ec);
  log.info("install", "copied " + std::to_string(copied.pairs.size()) + " files");

  // Starts the program only with a spawner set and a regular launch file, using the target as
  // working folder; otherwise it logs a warning and still returns normally.
  if (options.spawner && fs::is_regular_file(launch, ec)) {
    SpawnRequest request;
    request.argv = {path_text(fs::absolute(launch))};
    request.working_dir = path_text(target);
    options.spawner->spawn(request);
    log.info("launch", path_text(fs::absolute(launch)));
  } else {
    log.warning("launch", "nothing started: no program " + path_text(launch));
  }
}

}  // namespace tav::updater
