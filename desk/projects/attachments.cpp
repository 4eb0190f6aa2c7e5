#include "desk/projects/attachments.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "common/paths.h"
#include "desk/core/user_error.h"
#include "desk/projects/file_kinds.h"
#include "desk/projects/json_object_builder.h"
#include "desk/projects/unicode_regex.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// The number a name begins with (after any white space), as `^\s*(\d+)` reads it. A name that
// starts with a visible ASCII character other than a digit has none, and a run of ASCII digits
// ended by another ASCII character is read here; the rest (white space or control characters
// first, other scripts' digits) go through the Unicode pattern, which is far slower.
std::optional<long long> leading_number_of(const std::string& name) {
  static const UnicodeRegex leading_number(R"(^\s*(\d+))");
  const auto ascii = [](char ch) { return static_cast<unsigned char>(ch) < 0x80; };
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (!name.empty() && name[0] > ' ' && name[0] < 0x7f && !digit(name[0])) return std::nullopt;
  std::size_t end = 0;
  while (end < name.size() && digit(name[end])) ++end;
  if (end > 0 && end < name.size() && ascii(name[end])) return decimal_value(std::string_view(name).substr(0, end));
  if (auto m = leading_number.search(name)) return decimal_value((*m)[1]);
  return std::nullopt;
}

}  // namespace

Json attachment_json(Attachment a) {
  return JsonObjectBuilder(6)
      .add("kind", std::move(a.kind))
      .add("number", a.number)
      .add("upload_position", a.upload_position)
      .add("name", std::move(a.name))
      .add("path", std::move(a.path))
      .add("size", a.size)
      .take();
}

namespace {

Attachment unsized_attachment(std::string name, std::string path, long long number, std::size_t position) {
  Attachment a;
  a.kind = is_image_file(name) ? "image" : "audio";
  a.name = std::move(name);
  a.upload_position = static_cast<long long>(position);
  a.number = number != 0 ? number : a.upload_position;
  a.path = std::move(path);
  return a;
}

}  // namespace

Attachment make_attachment(const fs::path& file, long long number, std::size_t position) {
  Attachment a = unsized_attachment(path_text(file.filename()), path_text(file), number, position);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  a.size = ec ? 0 : size;
  return a;
}

Attachment make_attachment(const FolderFile& file, long long number, std::size_t position) {
  return make_attachment(file, file.link ? std::string() : resolved_folder_prefix(*file.folder), number, position);
}

Attachment make_attachment(const FolderFile& file, const std::string& folder_prefix, long long number,
                           std::size_t position) {
  std::string path = file.link ? resolved_path_text(file) : folder_prefix + file.name;
  // A link is named by what it points to; any other file keeps its listed name.
  std::string name = file.link ? path_text(u8_path(path).filename()) : file.name;
  Attachment a = unsized_attachment(std::move(name), std::move(path), number, position);
  a.size = file.size;
  return a;
}

NumberedAttachments numbered_folder_attachments(const fs::path& folder) {
  const FolderListing files = folder_files(folder);
  std::vector<std::pair<long long, const FolderFile*>> numbered;
  std::vector<const FolderFile*> unnumbered;
  for (const auto& f : files) {
    if (!is_media_file(f.name)) continue;
    if (auto number = leading_number_of(f.name)) {
      numbered.emplace_back(*number, &f);
    } else {
      unnumbered.push_back(&f);
    }
  }
  const std::string name = folder_name(folder);
  if (numbered.empty() && unnumbered.empty()) throw UserError(name + " 没有可上传的图片或音频");

  // In number order, a repeated number is one equal to the one before it.
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string repeated;
  for (std::size_t i = 1; i < numbered.size(); ++i) {
    const long long number = numbered[i].first;
    if (number != numbered[i - 1].first || (i >= 2 && numbered[i - 2].first == number)) continue;
    if (!repeated.empty()) repeated += ", ";
    repeated += std::to_string(number);
  }
  if (!repeated.empty()) throw UserError(name + " 的素材文件名前缀编号重复：" + repeated);

  natural_sort(unnumbered, [](const FolderFile* f) { return f->name; });

  NumberedAttachments out;
  out.has_unnumbered = !unnumbered.empty();
  const std::string prefix = resolved_folder_prefix(*files.files().front().folder);
  for (const auto& [number, file] : numbered) {
    Attachment a = make_attachment(*file, prefix, number, out.attachments.size() + 1);
    a.number = number;  // a file named 0.png keeps the number 0
    out.attachments.push_back(std::move(a));
  }
  for (const auto& file : unnumbered)
    out.attachments.push_back(make_attachment(*file, prefix, 0, out.attachments.size() + 1));
  return out;
}

}  // namespace tav
