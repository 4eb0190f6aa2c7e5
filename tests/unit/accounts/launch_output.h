#pragma once
// What a started "browser" leaves behind for the real-launch tests to read.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tav::testing {

// The file's content once another process has written it; empty after about 30 s without it.
// A bounded poll on another process's output, not a timer.
inline std::string wait_for_file(const std::filesystem::path& file) {
  for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(file) ? read_file(file) : std::string();
}

// The NUL-ended parts of `bytes` (what follows the last NUL is left out).
inline std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      out.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace tav::testing
