/*
 * Checks the bundled browser extension against SHA-256 sums in resource_manifest.json and copies
 * it into the data root. Verification runs before any folder is created or file written, so a
 * damaged or altered bundle installs nothing. The copy merges the bundle into the installed tree.
 * Files whose bytes already match are not touched, and changed files are swapped in whole through
 * a temporary name.
 */
#include "desk/core/extension.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "common/crypto.h"
#include "common/durable_file.h"
#include "common/json_store.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/config.h"
#include "desk/core/user_error.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// Both failing to open and a stream left bad after reading count as failures; a file that reads as
// empty is returned as "".
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
  return bytes;
}

// Compares sizes first so a differing file is usually rejected without being read. Any error, or a
// path that is missing or not a regular file, answers false, which makes the caller rewrite the
// file.
bool holds(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != bytes.size() || ec) return false;
  try {
    return read_bytes(path) == bytes;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

// Browsers of other accounts may be reading the installed copy right now: a file that already
// holds the shipped bytes is left alone, and a changed one is written under a temporary name and
// renamed over the old one, so a reader sees the old file or the new one, never a short one.
void refresh_installed_file(const fs::path& from, const fs::path& to) {
  const std::string bytes = read_bytes(from);
  if (holds(to, bytes)) return;
  fs::path temporary = to;
  // A random suffix keeps two desks or two runs from sharing a temporary file, for example
  // "background.js.<8 hex>.tmp" next to the target.
  temporary += "." + random_hex(4) + ".tmp";
  try {
    write_file_synced(temporary, bytes);
    replace_file_synced(temporary, to);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

}  // namespace

fs::path extension_root(const fs::path& data_root) { return data_root / "extension" / EXTENSION_FOLDER_NAME; }

void verify_bundled_extension(const fs::path& resource_dir) {
  const fs::path source = absolute_resolved(resource_dir / "bundled_extension");
  const Json manifest = read_json(resource_dir / "resource_manifest.json", Json::object());
  const Json& files = member(manifest, "bundled_extension");
  // A missing or unreadable manifest reads as an empty object and fails here, as does an empty
  // file list. An install therefore never proceeds with nothing to check.
  if (!manifest.is_object() || !files.is_object() || files.empty()) {
    throw UserError("程序完整性校验文件缺失，请重新下载官方版本");
  }
  for (const auto& [relative, expected] : files.items()) {
    // Both sides are resolved before comparison, so an entry such as "../x" that leads outside
    // bundled_extension is refused rather than hashed.
    const fs::path target = absolute_resolved(source / u8_path(relative));
    if (!path_within(target, source)) throw UserError("程序资源路径校验失败");
    std::error_code ec;
    bool ok = fs::is_regular_file(target, ec);
    if (ok) {
      try {
        // A non-string sum fails, and the expected text is lowered before comparison so upper-case
        // hex in the manifest still matches.
        ok = expected.is_string() && lower(expected.get<std::string>()) == sha256_file(target);
      } catch (const fs::filesystem_error&) {
        ok = false;
      }
    }
    if (!ok) throw UserError("程序资源已损坏或被修改：" + relative);
  }
}

void install_extension(const fs::path& resource_dir, const fs::path& data_root) {
  const fs::path source = resource_dir / "bundled_extension";
  std::error_code ec;
  const fs::path manifest = source / "manifest.json";
  // Checks the extension's own manifest.json before the resource manifest is consulted, so a
  // bundle folder that is missing altogether gets its own message.
  if (!fs::is_regular_file(manifest, ec) || !path_within(manifest, source)) {
    throw UserError("程序内缺少Orlenta扩展资源");
  }
  verify_bundled_extension(resource_dir);
  fs::create_directories(data_root / "extension");
  const fs::path target = extension_root(data_root);
  fs::create_directories(target);
  // Merge: files the source lacks stay in the installed copy.
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
    // Each source entry maps to the same relative path under the versioned target folder. Entries
    // that are neither directories nor regular files are skipped.
    const fs::path destination = target / it->path().lexically_relative(source);
    if (it->is_directory()) {
      fs::create_directories(destination);
    } else if (it->is_regular_file()) {
      refresh_installed_file(it->path(), destination);
    }
  }
}

}  // namespace tav
