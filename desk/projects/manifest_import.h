#pragma once
// Groups described by a manifest ("*调用清单*.json").
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/projects/attachments.h"
#include "desk/projects/segments.h"

namespace tav {

// The first manifest of the folder's own files in natural order of names.
std::optional<std::filesystem::path> find_group_manifest(const std::filesystem::path& folder);

struct ManifestGroup {
  std::string group;  // "" when the manifest names none
  std::vector<Attachment> attachments;
  std::vector<Segment> segments;
  long long declared = 0;
  Json episodes = Json::array();
};

// Listed images by number, listed audio by number, then the folder's other audio files.
// An unreadable or unparsable file counts as an empty object. UserError for a manifest that
// is not an object, repeated or missing images, a non-numeric number, or a segment count
// that disagrees with the segments.
ManifestGroup import_group_manifest(const std::filesystem::path& folder, const std::filesystem::path& manifest);

}  // namespace tav
