#pragma once
// Reading ZIP archives with libzip.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tav {

struct ZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;                   // as stored (raw bytes of the member name)
  std::uint64_t size = 0;             // uncompressed size as the archive states it
  std::uint64_t compressed_size = 0;  // as the archive states it
  bool is_dir = false;                // name ends with "/"
  bool is_symlink = false;            // Unix mode in the external attributes says S_IFLNK
  std::uint32_t unix_mode = 0;
};

class ZipReader {
 public:
  explicit ZipReader(const std::filesystem::path& archive);  // throws ZipError
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Index of a member by exact name; -1 when absent.
  std::int64_t find(const std::string& name) const;
  std::string read(std::uint64_t index) const;  // whole member; throws ZipError
  // The whole member when it holds at most `limit` bytes, nothing when it holds more (reading
  // stops there, whatever the stated size); throws ZipError.
  std::optional<std::string> read_at_most(std::uint64_t index, std::uint64_t limit) const;
  // Streams one member into a file; throws ZipError or filesystem_error.
  void extract_to(std::uint64_t index, const std::filesystem::path& target) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<ZipEntry> entries_;
};

}  // namespace tav
