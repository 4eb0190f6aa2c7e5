#pragma once
// Writing files that survive a crash or a power loss: the data reaches the disk before the
// name does, and the name reaches the disk before the call returns.
#include <cstdint>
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

// Asks the system to start writing bytes [offset, offset + length) of `path` to the disk without
// waiting for them. A long download calls it as it goes, so the disk works while the network
// does and the sync_file before its rename finds little left. Best effort, nothing reported;
// nothing happens where the system has no such request (the final sync_file still flushes all).
void start_writeback(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) noexcept;

// Renames `from` over `to` in one step and makes the new name durable (the folder entry is
// flushed on POSIX; the move is written through on Windows). Throws filesystem_error.
void replace_file_synced(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tav
