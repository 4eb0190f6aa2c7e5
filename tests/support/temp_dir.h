#pragma once
#include <filesystem>
#include <string>

namespace tav::testing {

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Texts are UTF-8 (a narrow text would be read in the ANSI code page on Windows).
  std::filesystem::path operator/(const char* utf8) const;
  std::filesystem::path operator/(const std::string& utf8) const;
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Empty when this process can make symbolic links in `dir`, else why not: Windows grants them only
// with Developer Mode or administrator rights, and some libraries do not implement them there.
std::string symlinks_unavailable(const std::filesystem::path& dir);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace tav::testing
