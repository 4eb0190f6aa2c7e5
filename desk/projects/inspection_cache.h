#pragma once
// Within one inspection, every folder is listed and every prompt file read and scored once:
// finding the groups, choosing their prompt file and reading it would otherwise repeat both.
// An inspection creates one on its own thread; without one nothing is remembered.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desk/projects/file_kinds.h"

namespace tav {

// Keys compared by their text: a path's own comparison walks its components, which cost a
// large inspection more than the lookups saved.
struct PathTextHash {
  std::size_t operator()(const std::filesystem::path& p) const {
    return std::hash<std::filesystem::path::string_type>{}(p.native());
  }
};
struct PathTextEqual {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return a.native() == b.native();
  }
};
template <typename T>
using PathMap = std::unordered_map<std::filesystem::path, T, PathTextHash, PathTextEqual>;

// Keyed by a path's native text, which a listed file gives without building its path.
struct NativeTextHash {
  using is_transparent = void;
  using Text = std::basic_string_view<std::filesystem::path::value_type>;
  std::size_t operator()(Text text) const { return std::hash<Text>{}(text); }
};
template <typename T>
using NativeTextMap = std::unordered_map<std::filesystem::path::string_type, T, NativeTextHash, std::equal_to<>>;

class InspectionCache {
 public:
  InspectionCache();
  ~InspectionCache();
  InspectionCache(const InspectionCache&) = delete;
  InspectionCache& operator=(const InspectionCache&) = delete;

  // The innermost cache of this thread, or null.
  static InspectionCache* current();

  PathMap<std::shared_ptr<const std::vector<FolderFile>>> listings;
  PathMap<std::string> prompts;  // prompt texts read successfully
  NativeTextMap<int> scores;
  PathMap<std::filesystem::path> resolved_folders;

 private:
  InspectionCache* outer_;
};

}  // namespace tav
