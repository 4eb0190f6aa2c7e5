#pragma once
// Within one inspection, every folder is listed and every prompt file read and scored once:
// finding the groups, choosing their prompt file and reading it would otherwise repeat both.
// An inspection creates one on its own thread; without one nothing is remembered.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "desk/projects/file_kinds.h"

namespace tav {

class InspectionCache {
 public:
  InspectionCache();
  ~InspectionCache();
  InspectionCache(const InspectionCache&) = delete;
  InspectionCache& operator=(const InspectionCache&) = delete;

  // The innermost cache of this thread, or null.
  static InspectionCache* current();

  std::map<std::filesystem::path, std::vector<FolderFile>> listings;
  std::map<std::filesystem::path, std::string> prompts;  // prompt texts read successfully
  std::map<std::filesystem::path, int> scores;

 private:
  InspectionCache* outer_;
};

}  // namespace tav
