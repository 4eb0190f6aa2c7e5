#pragma once
// Writing ZIP archives with libzip. libzip writes a temporary file beside the archive and renames
// it only when the archive is complete, so a failure never leaves half an archive behind.
#include <filesystem>
#include <memory>
#include <string>

namespace tav {

class ZipWriter {
 public:
  // Refuses (filesystem_error "已有同名文件") an archive that exists already. Throws ZipError or
  // filesystem_error.
  explicit ZipWriter(const std::filesystem::path& archive);
  // Without close(), nothing is written.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A member named `name` (UTF-8, "/" between folders), compressed.
  void add(const std::string& name, std::string content);
  // Writes the archive. Throws filesystem_error for a system failure (full disk, no right), ZipError
  // for others; nothing is left behind then.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav
