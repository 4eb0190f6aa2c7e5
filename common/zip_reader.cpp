/*
 * Opens a zip archive read-only through libzip, lists its entries once at construction and reads
 * or extracts single entries by index. Indices come from entries_ (found with find) and are passed
 * back to read, read_at_most or extract_to, which stream the entry in 64 KiB blocks. libzip
 * failures become ZipError, and the archive handle held in Impl is discarded by the destructor.
 */
#include "common/zip_reader.h"

#include <zip.h>

#include "common/paths.h"

#include <cstdint>
#include <fstream>
#include <system_error>

namespace tav {

struct ZipReader::Impl {
  zip_t* archive = nullptr;
};

namespace {
// The file-type bits of a Unix mode and the value that marks a symbolic link.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeLink = 0120000;
}  // namespace

ZipReader::ZipReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  int error = 0;
  impl_->archive = zip_open(path_text(path).c_str(), ZIP_RDONLY, &error);
  // zip_open reports failure only as a code, turned into text through a temporary zip_error_t.
  if (!impl_->archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw ZipError(message);
  }
  const zip_int64_t count = zip_get_num_entries(impl_->archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Entries whose stat fails are left out, so entries_ can skip indices; raw encoding keeps
    // names as the stored bytes.
    if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    ZipEntry e;
    e.index = static_cast<std::uint64_t>(i);
    e.name = st.name ? st.name : "";
    // Sizes the archive does not record are 0.
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // A directory is recognized only by its trailing slash.
    e.is_dir = !e.name.empty() && e.name.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(impl_->archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Zip stores a Unix mode in the top 16 bits of the external attributes; entries from other
      // systems keep the defaults.
      e.unix_mode = attributes >> 16;
      e.is_symlink = (e.unix_mode & kTypeMask) == kTypeLink;
    }
    entries_.push_back(std::move(e));
  }
}

ZipReader::~ZipReader() {
  // The archive was opened read-only, so discarding it writes nothing back.
  if (impl_ && impl_->archive) zip_discard(impl_->archive);
}

// Linear search by exact stored name; on duplicates the first wins, and -1 means absent.
std::int64_t ZipReader::find(const std::string& name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return static_cast<std::int64_t>(e.index);
  }
  return -1;
}

// With the largest possible limit, the nullopt branch below is not taken in practice.
std::string ZipReader::read(std::uint64_t index) const { return *read_at_most(index, UINT64_MAX); }

std::optional<std::string> ZipReader::read_at_most(std::uint64_t index, std::uint64_t limit) const {
  zip_file_t* f = zip_fopen_index(impl_->archive, index, 0);
  if (!f) throw ZipError(zip_strerror(impl_->archive));
  std::string out;
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
    if (n < 0) {
      std::string message = zip_file_strerror(f);
      // The entry is closed before every throw and return.
      zip_fclose(f);
      throw ZipError(message);
    }
    if (n == 0) break;
    // Checked before appending and written as limit minus size so it cannot overflow; e.g. limit
    // 100 with 90 bytes read refuses a block of 20.
    if (static_cast<std::uint64_t>(n) > limit - out.size()) {
      zip_fclose(f);
      return std::nullopt;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return out;
}

void ZipReader::extract_to(std::uint64_t index, const std::filesystem::path& target) const {
  zip_file_t* f = zip_fopen_index(impl_->archive, index, 0);
  if (!f) throw ZipError(zip_strerror(impl_->archive));
  // An existing target is truncated; failing to open it throws before any byte is read.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) {
    zip_fclose(f);
    throw std::filesystem::filesystem_error("cannot write", target, std::make_error_code(std::errc::io_error));
  }
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
    if (n < 0) {
      std::string message = zip_file_strerror(f);
      zip_fclose(f);
      throw ZipError(message);
    }
    if (n == 0) break;
    out.write(buffer, n);
  }
  zip_fclose(f);
  // Failed writes inside the loop only set the stream's state, which is checked here.
  if (!out) throw std::filesystem::filesystem_error("cannot write", target, std::make_error_code(std::errc::io_error));
}

}  // namespace tav
