#pragma once
// What differs between Windows and other systems for the updater.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tav::updater {

// Waits for the process to end. Returns at once when it cannot be opened (already gone);
// throws UpdaterError("等待主程序退出超时") when it outlives `timeout`.
void wait_for_process(long pid, std::chrono::milliseconds timeout);

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

// File-name equality as the file system sees it.
bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tav::updater
