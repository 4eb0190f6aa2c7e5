#include "desk/projects/file_kinds.h"

#include <array>
#include <system_error>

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
  const std::string ext = file_extension(name);
  return std::find(set.begin(), set.end(), ext) != set.end();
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

// Calls `take` for each entry of the folder; false when the folder cannot be listed. Refuses
// a folder with more than MAX_FOLDER_ENTRIES entries before looking at any further one.
template <class Take>
bool each_entry(const fs::path& folder, Take take) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  std::size_t seen = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (++seen > MAX_FOLDER_ENTRIES) {
      throw UserError(folder_name(folder) + " 中的文件超过 " + std::to_string(MAX_FOLDER_ENTRIES) + " 个，已停止检查");
    }
    take(*it);
  }
  return !ec;
}

bool own_type_is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
#if defined(__GLIBCXX__)
  // libstdc++ asks the file system again for symlink_status(), while is_symlink() and the type
  // of anything that is no link come from the listing itself; it knows no junctions.
  return !entry.is_symlink(ec) && !ec && entry.is_directory(ec);
#else
  return entry.symlink_status(ec).type() == fs::file_type::directory;
#endif
}

}  // namespace

FolderListing folder_files(const fs::path& folder) {
  InspectionCache* cache = InspectionCache::current();
  if (cache != nullptr) {
    if (auto known = cache->listings.find(folder); known != cache->listings.end()) return FolderListing(known->second);
  }
  std::vector<FolderFile> files;
  const bool listed = each_entry(folder, [&](const fs::directory_entry& entry) {
    std::error_code type_ec;
    if (entry.is_regular_file(type_ec)) {
      files.push_back({path_text(entry.path().filename()), entry.path(), entry.is_symlink(type_ec)});
    }
  });
  if (!listed) return {};
  std::sort(files.begin(), files.end(),
            [](const FolderFile& a, const FolderFile& b) { return by_name(a.name, b.name); });
  auto shared = std::make_shared<const std::vector<FolderFile>>(std::move(files));
  if (cache != nullptr) cache->listings.emplace(folder, shared);
  return FolderListing(std::move(shared));
}

fs::path resolved_path(const FolderFile& file) {
  if (file.link) return absolute_resolved(file.path);
  // Resolving a path walks every folder above it (a readlink each): the folder is resolved once
  // and the name, itself no link, is simply added.
  const fs::path folder = file.path.parent_path();
  InspectionCache* cache = InspectionCache::current();
  if (cache == nullptr) return absolute_resolved(folder) / file.path.filename();
  auto known = cache->resolved_folders.find(folder);
  if (known == cache->resolved_folders.end())
    known = cache->resolved_folders.emplace(folder, absolute_resolved(folder)).first;
  // A folder that is its own resolved form (every group folder): the file's path is the answer.
  if (known->second.native() == folder.native()) return file.path;
  return known->second / file.path.filename();
}

std::vector<std::string> child_folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  const bool listed = each_entry(folder, [&](const fs::directory_entry& entry) {
    // The entry's own type: a link (or a junction) to a folder is not a folder here.
    if (own_type_is_folder(entry)) names.push_back(path_text(entry.path().filename()));
  });
  if (!listed) return {};
  std::sort(names.begin(), names.end(), by_name);
  return names;
}

std::string folder_name(const fs::path& folder) {
  fs::path p = folder;
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return path_text(p.filename());
}

}  // namespace tav
