#pragma once
// File kinds of a project folder and the listing and ordering helpers the inspection shares.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace tav {

// The name from its last dot, lower-cased; "" when there is no dot or the only dot comes first.
std::string file_extension(std::string_view name);

bool is_image_file(std::string_view name);   // IMAGE_EXTENSIONS
bool is_audio_file(std::string_view name);   // AUDIO_EXTENSIONS
bool is_media_file(std::string_view name);   // images and audio
bool is_prompt_file(std::string_view name);  // PROMPT_EXTENSIONS

// A folder of a storyboard project holds tens of files; listing past this many entries is
// refused, naming the folder, so a stray folder of frames cannot stall the inspection.
inline constexpr std::size_t MAX_FOLDER_ENTRIES = 10000;

// The folder a listing came from, shared by its files: a path per file cost more than listing.
struct ListedFolder {
  std::filesystem::path path;
  std::string text;  // UTF-8 form of `path`
};

struct FolderFile {
  std::string name;                           // UTF-8 file name
  std::shared_ptr<const ListedFolder> folder;  // where it was listed
  bool link = false;                          // the entry itself is a symbolic link
  std::uintmax_t size = 0;                    // of a media file as listed, the link followed; else 0

  std::filesystem::path path() const;  // folder / name
  // The native text of path(), without parsing it into a path.
  std::filesystem::path::string_type native_path() const;
};

// The file's absolute path with every link resolved (absolute_resolved), as UTF-8 text, at the
// cost of one folder resolution per inspection when the file itself is no link.
std::string resolved_path_text(const FolderFile& file);
// The resolved form of a listed folder as text, with the separator a file name follows.
std::string resolved_folder_prefix(const ListedFolder& folder);

// A folder's files, shared with the inspection's cache: a group's listing is looked at four
// times, and copying its paths each time cost more than listing it.
class FolderListing {
 public:
  FolderListing() = default;
  explicit FolderListing(std::shared_ptr<const std::vector<FolderFile>> files) : files_(std::move(files)) {}
  const std::vector<FolderFile>& files() const { return files_ ? *files_ : empty_; }
  std::vector<FolderFile>::const_iterator begin() const { return files().begin(); }
  std::vector<FolderFile>::const_iterator end() const { return files().end(); }

 private:
  std::shared_ptr<const std::vector<FolderFile>> files_;
  static inline const std::vector<FolderFile> empty_{};
};

// The folder's own regular files (links to files count), ordered by name bytes so that every
// platform lists alike; empty when the folder cannot be listed. UserError past MAX_FOLDER_ENTRIES.
FolderListing folder_files(const std::filesystem::path& folder);

// The folder's own sub-folders, links and junctions excluded, ordered by name bytes; empty when
// the folder cannot be listed. UserError past MAX_FOLDER_ENTRIES.
std::vector<std::string> child_folder_names(const std::filesystem::path& folder);

// The last component of a folder path, as used in messages.
std::string folder_name(const std::filesystem::path& folder);

// Stable natural order of `items` by the text `name_of` gives; equal keys keep their order.
template <class T, class NameOf>
void natural_sort(std::vector<T>& items, NameOf name_of) {
  if (items.size() < 2) return;
  std::vector<NaturalKey> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(natural_key(name_of(item)));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace tav
