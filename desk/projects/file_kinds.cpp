#include "desk/projects/file_kinds.h"

#include <array>
#include <system_error>

#include "common/paths.h"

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

std::vector<FolderFile> folder_files(const fs::path& folder) {
  std::vector<FolderFile> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    files.push_back({path_text(it->path().filename()), it->path()});
  }
  if (ec) return {};
  std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return by_name(a.name, b.name); });
  return files;
}

std::vector<std::string> child_folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // The entry's own type: a link (or a junction) to a folder is not a folder here.
    if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    names.push_back(path_text(it->path().filename()));
  }
  if (ec) return {};
  std::sort(names.begin(), names.end(), by_name);
  return names;
}

std::string folder_name(const fs::path& folder) {
  fs::path p = folder;
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return path_text(p.filename());
}

}  // namespace tav
