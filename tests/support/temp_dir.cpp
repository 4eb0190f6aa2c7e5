/*
 * Creates scratch folders that are removed with their contents at scope end, and writes, reads and
 * probes files in them.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <sstream>

#include "common/crypto.h"
#include "common/paths.h"

namespace tav::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A random hex suffix keeps tests that run at the same time out of each other's folders.
  path_ = fs::temp_directory_path() / ("tavrine-test-" + random_hex(6));
  fs::create_directories(path_);
  // Canonical form resolves any links in the temporary folder's path, so paths built from path_
  // match canonical paths computed from them later.
  path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are restored on the top folder only, so a test that made it read-only still lets
  // remove_all empty it; errors are swallowed because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(const char* utf8) const { return path_ / u8_path(utf8); }
fs::path TempDir::operator/(const std::string& utf8) const { return path_ / u8_path(utf8); }

std::string symlinks_unavailable(const fs::path& dir) {
  const fs::path probe = dir / ".symlink-probe";
  std::error_code ec;
  // The link target need not exist; only whether creating the link succeeds matters.
  fs::create_symlink("target", probe, ec);
  if (!ec) {
    fs::remove(probe, ec);
    return {};
  }
  return "symbolic links cannot be made here (on Windows they need Developer Mode or administrator rights): " +
         ec.message();
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace tav::testing
