/*
 * Writes, appends, flushes and renames files so their contents reach the disk before returning,
 * and throws std::filesystem::filesystem_error carrying errno when a step fails. Each call opens
 * its own descriptor, writes, calls fsync and closes, keeping the first error seen. A failed whole
 * write removes the file, and a failed append truncates it back to its old length.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/durable_file.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
  // An error of 0 is reported as EIO, so a thrown error never carries a zero code that would read
  // as success.
  throw fs::filesystem_error(what, path, std::error_code(err ? err : EIO, std::generic_category()));
}

// Every byte written, or the error (0 when none).
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked; the loop resumes from done, and an interruption by a
    // signal (EINTR) simply retries.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte write with bytes still left would loop forever, so it counts as EIO.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void write_file_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot open for writing", path, errno);
  int err = write_all(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    std::error_code ignored;
    fs::remove(path, ignored);
    fail("cannot write", path, err);
  }
}

void append_file_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot open for appending", path, errno);
  // The length before writing is recorded so that a failed append can be cut back to exactly this
  // point.
  const off_t before = ::lseek(fd, 0, SEEK_END);
  int err = before < 0 ? errno : write_all(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno;
  // A part written before a failure would join the next append into one broken entry.
  if (err && before >= 0 && ::ftruncate(fd, before) == 0) ::fsync(fd);
  if (::close(fd) != 0 && !err) err = errno;
  if (err) fail("cannot append", path, err);
}

void sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open for flushing", path, errno);
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) fail("cannot flush", path, err);
}

void start_writeback(const fs::path& path, std::uint64_t offset, std::uint64_t length) noexcept {
#ifdef __linux__
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  ::close(fd);
#else
  (void)path;
  (void)offset;
  (void)length;
#endif
}

void replace_file_synced(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw fs::filesystem_error("cannot rename", from, to, std::error_code(errno, std::generic_category()));
  }
  // The rename has happened: a folder that cannot be flushed (some file systems refuse) does
  // not turn the save into a failure.
  const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
  // O_DIRECTORY makes the open fail unless the path is a folder; fsync on the folder records the
  // renamed entry itself.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tav
