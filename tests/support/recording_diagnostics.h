#pragma once
// A diagnostics channel that keeps its lines in memory, for tests that check what was logged.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"

namespace tav::testing {

class RecordingDiagnostics : public Diagnostics {
 public:
  struct Line {
    DiagnosticLevel level;
    std::string where;
    std::string text;
  };

  void write(DiagnosticLevel level, std::string_view where, std::string_view text) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, std::string(where), std::string(text)});
  }
  void set_folder(const std::filesystem::path& folder) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(folder);
  }

  std::vector<Line> lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // True when some line's place contains `where` and its text contains `text`.
  bool has(std::string_view where, std::string_view text = {}) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Line& line : lines_) {
      if (line.where.find(where) != std::string::npos && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::filesystem::path> folders() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return folders_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace tav::testing
