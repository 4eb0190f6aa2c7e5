#include "desk/projects/file_kinds.h"

#include <array>
#include <system_error>

#include "common/folder_listing.h"
#include "common/paths.h"
#include "desk/core/user_error.h"
#include "desk/projects/inspection_cache.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kImageExtensions{".jpg", ".png", ".jpeg", ".webp"};
constexpr std::array<std::string_view, 6> kAudioExtensions{".aac", ".m4a", ".mp3", ".ogg", ".wav", ".flac"};
constexpr std::array<std::string_view, 3> kPromptExtensions{".md", ".txt", ".docx"};

template <std::size_t N>
bool has_extension(std::string_view name, const std::array<std::string_view, N>& set) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot);
  const auto ascii = [](char ch) { return static_cast<unsigned char>(ch) < 0x80; };
  if (!std::all_of(ext.begin(), ext.end(), ascii)) {
    const std::string lowered = lower(ext);  // full case mapping: a few letters of other scripts lower to ASCII
    return std::find(set.begin(), set.end(), lowered) != set.end();
  }
  // Compared without building the lower-cased copy: every file of every folder comes through here.
  const auto lower_ascii = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  return std::any_of(set.begin(), set.end(), [&](std::string_view known) {
    return known.size() == ext.size() &&
           std::equal(known.begin(), known.end(), ext.begin(), [&](char k, char e) { return k == lower_ascii(e); });
  });
}

bool by_name(const std::string& a, const std::string& b) { return a < b; }


}  // namespace

std::string file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower(name.substr(dot));
}

bool is_image_file(std::string_view name) { return has_extension(name, kImageExtensions); }
bool is_audio_file(std::string_view name) { return has_extension(name, kAudioExtensions); }
bool is_media_file(std::string_view name) { return is_image_file(name) || is_audio_file(name); }
bool is_prompt_file(std::string_view name) { return has_extension(name, kPromptExtensions); }

namespace {

// The folder's entries; listed false when it cannot be listed. Refuses a folder with more than
// MAX_FOLDER_ENTRIES entries without looking at any further one.
FolderEntries entries_of(const fs::path& folder) {
  // Only media files need their size (an attachment's); prompts look theirs up when it matters.
  FolderEntries listing = list_folder(folder, MAX_FOLDER_ENTRIES, [](std::string_view name) { return is_media_file(name); });
  if (listing.too_many) {
    throw UserError(folder_name(folder) + " 中的文件超过 " + std::to_string(MAX_FOLDER_ENTRIES) + " 个，已停止检查");
  }
  return listing;
}

}  // namespace

FolderListing folder_files(const fs::path& folder) {
  InspectionCache* cache = InspectionCache::current();
  if (cache != nullptr) {
    if (auto known = cache->listings.find(folder); known != cache->listings.end()) return FolderListing(known->second);
  }
  FolderEntries listing = entries_of(folder);
  if (!listing.listed) return {};
  auto listed = std::make_shared<const ListedFolder>(ListedFolder{folder, path_text(folder)});
  std::vector<FolderFile> files;
  files.reserve(listing.entries.size());
  for (auto& entry : listing.entries) {
    if (entry.regular_file) files.push_back({std::move(entry.name), listed, entry.link, entry.size});
  }
  std::sort(files.begin(), files.end(),
            [](const FolderFile& a, const FolderFile& b) { return by_name(a.name, b.name); });
  auto shared = std::make_shared<const std::vector<FolderFile>>(std::move(files));
  if (cache != nullptr) cache->listings.emplace(folder, shared);
  return FolderListing(std::move(shared));
}

fs::path FolderFile::path() const { return folder->path / u8_path(name); }

fs::path::string_type FolderFile::native_path() const {
  // As `/` joins a folder that is no bare drive name: with one separator between.
  fs::path::string_type text = folder->path.native();
  if (!text.empty() && text.back() != fs::path::preferred_separator && text.back() != '/') {
    text += fs::path::preferred_separator;
  }
  text += u8_path(name).native();
  return text;
}

std::string resolved_folder_prefix(const ListedFolder& folder) {
  // Resolving a path walks every folder above it (a readlink each): a folder is resolved once per
  // inspection, and its files' names, themselves no links, are simply added.
  std::string text;
  InspectionCache* cache = InspectionCache::current();
  if (cache == nullptr) {
    text = path_text(absolute_resolved(folder.path));
  } else {
    auto known = cache->resolved_folders.find(folder.path);
    if (known == cache->resolved_folders.end()) {
      known = cache->resolved_folders.emplace(folder.path, absolute_resolved(folder.path)).first;
    }
    // A folder that is its own resolved form (every group folder) already has its text.
    text = known->second.native() == folder.path.native() ? folder.text : path_text(known->second);
  }
  // As `/` joins a name to a folder that is no bare drive name.
  const char separator = static_cast<char>(fs::path::preferred_separator);
  if (!text.empty() && text.back() != separator && text.back() != '/') text += separator;
  return text;
}

std::string resolved_path_text(const FolderFile& file) {
  if (file.link) return path_text(absolute_resolved(file.path()));
  return resolved_folder_prefix(*file.folder) + file.name;
}

std::vector<std::string> child_folder_names(const fs::path& folder) {
  FolderEntries listing = entries_of(folder);
  if (!listing.listed) return {};
  std::vector<std::string> names;
  for (auto& entry : listing.entries) {
    // The entry's own type: a link (or a junction) to a folder is not a folder here.
    if (entry.folder && !entry.link) names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end(), by_name);
  return names;
}

std::string folder_name(const fs::path& folder) {
  if (folder.has_filename()) return path_text(folder.filename());  // no copy of the whole path
  fs::path p = folder;
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return path_text(p.filename());
}

}  // namespace tav
