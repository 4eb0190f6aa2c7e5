#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/folder_listing.h"

namespace tav {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

}  // namespace

FolderEntries list_folder(const std::filesystem::path& folder, std::size_t limit,
                          bool (*wants_size)(std::string_view name)) {
  FolderEntries out;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  const FdCloser closer{fd};
  // Read straight into a buffer on the stack: opendir's buffer is a large allocation per folder,
  // and each one makes the allocator tidy up everything small freed since the last.
  alignas(dirent64) char buffer[16384];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      out.listed = got == 0;
      if (!out.listed) out.entries.clear();
      return out;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
      at += d->d_reclen;
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      if (out.entries.size() == limit) {
        out.too_many = true;
        out.listed = true;
        return out;
      }
      ListedEntry entry;
      entry.name = name;
      // Relative to the open folder: one name to look up, not the whole path again.
      struct stat st {};
      unsigned type = d->d_type;
      bool have_stat = false;
      if (type == DT_UNKNOWN || (type == DT_REG && (wants_size == nullptr || wants_size(name)))) {
        have_stat = fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        type = have_stat ? IFTODT(st.st_mode) : static_cast<unsigned>(DT_UNKNOWN);
      }
      if (type == DT_LNK) {
        entry.link = true;
        have_stat = fstatat(fd, d->d_name, &st, 0) == 0;  // a dangling link is neither
        type = have_stat ? IFTODT(st.st_mode) : static_cast<unsigned>(DT_UNKNOWN);
      }
      entry.folder = type == DT_DIR;
      entry.regular_file = type == DT_REG;
      if (entry.regular_file && have_stat) entry.size = static_cast<std::uintmax_t>(st.st_size);
      out.entries.push_back(std::move(entry));
    }
  }
}

}  // namespace tav
