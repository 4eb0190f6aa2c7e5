/*
 * Finds a group's manifest and turns it into attachments, segments and counts. Listed images must
 * exist, be images and carry distinct numbers; they come first, in number order. Listed audio from
 * several keys follows in number order, skipping missing, non-audio or already-taken files. Then
 * come the folder's other audio files in natural name order. Each attachment's last argument is
 * its 1-based place across all three. Segments are ordered by global number and checked against
 * the declared count.
 */
#include "desk/projects/manifest_import.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/paths.h"
#include "common/truthy.h"
#include "desk/core/user_error.h"
#include "desk/projects/file_kinds.h"
#include "desk/projects/prompt_files.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// Entries from these keys are concatenated in this order before a stable sort, so for equal
// numbers an earlier key's entry comes first.
constexpr const char* kAudioKeys[] = {"audio_assets", "audio_files", "audios", "audio"};

struct Listed {
  std::string file;
  long long number;  // 0 when absent
};

// Missing, null, 0 and empty count as absent (0); anything else must be an integer.
long long manifest_number(const Json& value, const std::string& folder, const char* key) {
  if (value.is_null()) return 0;
  // An empty text counts as absent, so "number": "" gives 0 rather than an error.
  if (value.is_string() && value.get<std::string>().empty()) return 0;
  if (auto n = loose_int(value)) return *n;
  throw UserError(folder + " 的调用清单中 " + key + " 不是数字：" + value_text(value));
}

// A non-array gives nothing. Items without a non-empty text "file" are skipped without complaint.
std::vector<Listed> listed_entries(const Json& list, const std::string& folder) {
  std::vector<Listed> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    const Json& file = member(item, "file");
    if (!file.is_string() || file.get<std::string>().empty()) continue;
    out.push_back({file.get<std::string>(), manifest_number(member(item, "number"), folder, "number")});
  }
  return out;
}

fs::path listed_path(const fs::path& folder, const std::string& file) {
  return absolute_resolved(folder / u8_path(file));
}

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// When several names qualify, natural order decides, so a name with 2 comes before one with 10.
std::optional<fs::path> find_group_manifest(const fs::path& folder) {
  std::vector<FolderFile> manifests;
  for (const auto& f : folder_files(folder)) {
    if (is_manifest_name(f.name)) manifests.push_back(f);
  }
  if (manifests.empty()) return std::nullopt;
  natural_sort(manifests, [](const FolderFile& f) { return f.name; });
  return manifests.front().path();
}

ManifestGroup import_group_manifest(const fs::path& folder, const fs::path& manifest_file) {
  const std::string name = folder_name(folder);
  const Json manifest = read_json(manifest_file, Json::object());
  if (!manifest.is_object()) throw UserError(name + " 的调用清单格式错误");

  ManifestGroup out;
  if (truthy(member(manifest, "group"))) out.group = value_text(manifest["group"]);

  std::vector<Listed> images = listed_entries(member(manifest, "assets"), name);
  std::set<long long> image_numbers;
  for (const auto& image : images) {
    // Unnumbered images all get 0, so two images without numbers already count as repeated.
    if (!image_numbers.insert(image.number).second) throw UserError(name + " 的图片调用编号存在重复");
  }
  // Numbers are distinct here, so an unstable sort gives one fixed order.
  std::sort(images.begin(), images.end(), [](const Listed& a, const Listed& b) { return a.number < b.number; });
  std::set<std::string> taken;
  for (const auto& image : images) {
    const fs::path path = listed_path(folder, image.file);
    // The path is resolved first, so a link is judged by its target's file name.
    if (!is_existing_file(path) || !is_image_file(path_text(path.filename()))) {
      throw UserError(name + " 缺少图片资产：" + image.file);
    }
    out.attachments.push_back(make_attachment(path, image.number, out.attachments.size() + 1));
    // `taken` holds resolved path texts, so the same file reached by audio keys or by the folder
    // listing is added only once.
    taken.insert(path_text(path));
  }

  std::vector<Listed> audio;
  for (const char* key : kAudioKeys) {
    for (auto& entry : listed_entries(member(manifest, key), name)) audio.push_back(std::move(entry));
  }
  std::stable_sort(audio.begin(), audio.end(), [](const Listed& a, const Listed& b) { return a.number < b.number; });
  for (const auto& entry : audio) {
    const fs::path path = listed_path(folder, entry.file);
    // Unlike images, a missing or non-audio listed file is skipped, not refused.
    if (!is_existing_file(path) || !is_audio_file(path_text(path.filename()))) continue;
    if (!taken.insert(path_text(path)).second) continue;
    out.attachments.push_back(make_attachment(path, entry.number, out.attachments.size() + 1));
  }

  std::vector<FolderFile> rest;
  for (const auto& f : folder_files(folder)) {
    // Resolved here so the comparison matches the resolved texts already in `taken`.
    if (is_audio_file(f.name) && !taken.count(resolved_path_text(f))) rest.push_back(f);
  }
  natural_sort(rest, [](const FolderFile& f) { return f.name; });
  for (const auto& f : rest) {
    Attachment a = make_attachment(f, 0, out.attachments.size() + 1);
    taken.insert(a.path);
    out.attachments.push_back(std::move(a));
  }

  const Json& segments = member(manifest, "segments");
  if (segments.is_array()) {
    long long position = 0;
    for (const Json& item : segments) {
      // The position counts every element, non-objects included, so a third element without
      // global_segment gets 3.
      ++position;
      if (!item.is_object()) continue;
      long long global = manifest_number(member(item, "global_segment"), name, "global_segment");
      if (global == 0) global = position;
      const Json& scene = member(item, "scene");
      out.segments.push_back(make_segment(manifest_number(member(item, "episode"), name, "episode"),
                                          manifest_number(member(item, "episode_segment"), name, "episode_segment"),
                                          global, scene.is_null() ? std::string() : value_text(scene)));
    }
  }
  // Stable, so segments with equal global numbers keep their manifest order.
  std::stable_sort(out.segments.begin(), out.segments.end(),
                   [](const Segment& a, const Segment& b) { return a.global_segment < b.global_segment; });

  out.declared = manifest_number(member(manifest, "segment_count"), name, "segment_count");
  // Checked only when both sides are given. segment_count 5 with 4 segments throws, while
  // segment_count 0 or an absent segments list passes.
  if (out.declared != 0 && !out.segments.empty() && static_cast<long long>(out.segments.size()) != out.declared) {
    throw UserError(name + " 的 segment_count=" + std::to_string(out.declared) + "，但 segments 实际为 " +
                    std::to_string(out.segments.size()));
  }
  const Json& episodes = member(manifest, "episodes");
  // A non-array leaves the default empty array.
  if (episodes.is_array()) out.episodes = episodes;
  return out;
}

}  // namespace tav
