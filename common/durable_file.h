#pragma once
// Writing files that survive a crash or a power loss: the data reaches the disk before the
// name does, and the name reaches the disk before the call returns.
#include <filesystem>
#include <string_view>

namespace tav {

// Creates or truncates `path`, writes `bytes` and flushes them to the disk before returning.
// Throws filesystem_error; a file that could not be written completely is removed.
void write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` to `path` (created when missing) and flushes them to the disk before
// returning. Throws filesystem_error; a failed append leaves the file as long as it was.
void append_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Flushes what was written to the existing file `path` to the disk. Throws filesystem_error.
void sync_file(const std::filesystem::path& path);

// Renames `from` over `to` in one step and makes the new name durable (the folder entry is
// flushed on POSIX; the move is written through on Windows). Throws filesystem_error.
void replace_file_synced(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tav
