#include "desk/projects/attachments.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "common/paths.h"
#include "desk/core/user_error.h"
#include "desk/projects/file_kinds.h"
#include "desk/projects/unicode_regex.h"

namespace tav {

namespace fs = std::filesystem;

Json attachment_json(const Attachment& a) {
  Json j = Json::object();
  j["kind"] = a.kind;
  j["number"] = a.number;
  j["upload_position"] = a.upload_position;
  j["name"] = a.name;
  j["path"] = path_text(a.path);
  j["size"] = a.size;
  return j;
}

Attachment make_attachment(const fs::path& file, long long number, std::size_t position) {
  Attachment a;
  a.name = path_text(file.filename());
  a.kind = is_image_file(a.name) ? "image" : "audio";
  a.upload_position = static_cast<long long>(position);
  a.number = number != 0 ? number : a.upload_position;
  a.path = file;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(a.path, ec);
  a.size = ec ? 0 : size;
  return a;
}

NumberedAttachments _numbered_folder_attachments(const fs::path& folder) {
  static const UnicodeRegex leading_number(R"(^\s*(\d+))");
  std::vector<std::pair<long long, FolderFile>> numbered;
  std::vector<FolderFile> unnumbered;
  for (auto& f : folder_files(folder)) {
    if (!is_media_file(f.name)) continue;
    if (auto m = leading_number.search(f.name)) {
      numbered.emplace_back(decimal_value((*m)[1]), std::move(f));
    } else {
      unnumbered.push_back(std::move(f));
    }
  }
  const std::string name = folder_name(folder);
  if (numbered.empty() && unnumbered.empty()) throw UserError(name + " 没有可上传的图片或音频");

  std::map<long long, int> uses;
  for (const auto& [number, file] : numbered) ++uses[number];
  std::string repeated;
  for (const auto& [number, count] : uses) {
    if (count < 2) continue;
    if (!repeated.empty()) repeated += ", ";
    repeated += std::to_string(number);
  }
  if (!repeated.empty()) throw UserError(name + " 的素材文件名前缀编号重复：" + repeated);

  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  natural_sort(unnumbered, [](const FolderFile& f) { return f.name; });

  NumberedAttachments out;
  out.has_unnumbered = !unnumbered.empty();
  for (const auto& [number, file] : numbered) {
    Attachment a = make_attachment(resolved_path(file), number, out.attachments.size() + 1);
    a.number = number;  // a file named 0.png keeps the number 0
    out.attachments.push_back(std::move(a));
  }
  for (const auto& file : unnumbered)
    out.attachments.push_back(make_attachment(resolved_path(file), 0, out.attachments.size() + 1));
  return out;
}

}  // namespace tav
