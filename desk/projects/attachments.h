#pragma once
// The files a group uploads, in upload order.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/projects/file_kinds.h"

namespace tav {

struct Attachment {
  std::string kind;  // "image" or "audio"
  long long number = 0;
  long long upload_position = 0;
  std::string name;
  std::string path;  // UTF-8, absolute, links resolved
  std::uintmax_t size = 0;
};

Json attachment_json(Attachment attachment);  // its texts move into the result

// A media file, given by its resolved path (resolved_path), as the next attachment (kind, position,
// size).
Attachment make_attachment(const std::filesystem::path& file, long long number, std::size_t position);
// The same for a file of a folder listing, whose size the listing already holds.
Attachment make_attachment(const FolderFile& file, long long number, std::size_t position);
// The same with the file's folder already resolved (resolved_folder_prefix): a group's files share it.
Attachment make_attachment(const FolderFile& file, const std::string& folder_prefix, long long number,
                           std::size_t position);

struct NumberedAttachments {
  std::vector<Attachment> attachments;
  bool has_unnumbered = false;
};

// Media files of the folder itself: numbered ones by their leading number, then the rest in
// natural order. UserError when there is no media file or a number repeats.
NumberedAttachments numbered_folder_attachments(const std::filesystem::path& folder);

}  // namespace tav
