/*
 * Turns a project folder into the inspection JSON. Groups come from the caller's choices or from
 * discovery, and each group folder is described from its manifest, or else from its numbered files
 * and prompt. Warnings are collected in one array, and each one is tagged with the index of the
 * group that raised it. read_project_folder keeps an InspectionCache alive for the whole reading,
 * seeded with the group folders as already resolved. narrowed_inspection drops groups from a
 * finished reading without reading again, and inspection_for_control strips prompt texts and paths
 * for the control API.
 */
#include "desk/projects/inspection.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/user_error.h"
#include "desk/projects/attachments.h"
#include "desk/projects/file_kinds.h"
#include "desk/projects/group_discovery.h"
#include "desk/projects/inspection_cache.h"
#include "desk/projects/json_object_builder.h"
#include "desk/projects/manifest_import.h"
#include "desk/projects/prompt_files.h"
#include "desk/projects/segments.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNothingFound =
    "没有找到可导入的分组；请选择项目总目录、分组分集文件夹，或一个包含完整分镜词和素材的分组目录";

struct GroupSource {
  fs::path folder;
  std::string prompt_file;  // explicit prompt file as the caller wrote it, or ""
};

// User expansion first, then an absolute path with its links resolved, so every group folder
// reaches the cache in resolved form.
fs::path absolute_folder(const std::string& text) { return absolute_resolved(expand_user(u8_path(text))); }

// The error_code overload makes an unreadable or missing path count as no folder instead of
// throwing.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Choices are checked in order and numbered from 1, so the first faulty one is the one named in
// the UserError.
std::vector<GroupSource> given_groups(const std::vector<GroupChoice>& groups) {
  std::vector<GroupSource> out;
  std::size_t index = 0;
  for (const GroupChoice& choice : groups) {
    ++index;
    // An element without a folder text would otherwise stand for the current folder.
    if (trim(choice.folder).empty()) throw UserError("第 " + std::to_string(index) + " 个分组没有指定分组目录");
    const fs::path path = absolute_folder(choice.folder);
    if (!is_folder(path)) throw UserError("分组目录不存在：" + path_text(path));
    out.push_back({path, choice.prompt_file});
  }
  return out;
}

// The prompt is read and checked for emptiness before any manifest is imported, so an empty prompt
// is reported ahead of manifest faults. Warnings are appended to the shared array in the order the
// checks run.
Json group_description(const GroupSource& source, const std::string& preference, Json& warnings) {
  const fs::path& folder = source.folder;
  const std::string name = folder_name(folder);
  const std::optional<fs::path> manifest = find_group_manifest(folder);
  const fs::path prompt_file = project_prompt_file(folder, preference, source.prompt_file);
  std::string prompt = read_project_prompt(prompt_file);
  if (prompt.empty()) throw UserError(name + " 的提示词为空");

  std::string group = name;
  Json episodes = Json::array();
  std::vector<Attachment> attachments;
  std::vector<Segment> segments;
  // The segment count the manifest or prompt declares; 0 when neither declares one.
  long long declared = 0;
  if (manifest) {
    ManifestGroup m = import_group_manifest(folder, *manifest);
    // The manifest's group name replaces the folder name only when it is non-empty.
    if (!m.group.empty()) group = m.group;
    episodes = std::move(m.episodes);
    attachments = std::move(m.attachments);
    segments = std::move(m.segments);
    declared = m.declared;
  } else {
    NumberedAttachments numbered = numbered_folder_attachments(folder);
    PromptSegments found = segments_from_prompt(prompt, name);
    for (long long e : found.episodes) episodes.push_back(e);
    attachments = std::move(numbered.attachments);
    segments = std::move(found.segments);
    declared = found.declared;
    warnings.push_back(name + "：未使用调用清单，已按素材文件名前缀数字严格排序");
    if (numbered.has_unnumbered) warnings.push_back(name + "：部分素材没有数字前缀，已排在有编号素材之后");
  }
  if (attachments.empty()) throw UserError(name + " 没有可上传的图片或音频");
  // A declared count with no per-segment numbering only warns; the group is still described.
  if (declared != 0 && segments.empty()) {
    warnings.push_back(name + " 有 " + std::to_string(declared) + " 个视频但未识别到逐段编号");
  }

  Json attachment_list = Json::array();
  // Reserved up front so the pushes below never move earlier attachments.
  attachment_list.get_ref<Json::array_t&>().reserve(attachments.size());
  long long images = 0;
  const auto attachment_count = static_cast<long long>(attachments.size());
  for (auto& a : attachments) {
    // Any kind other than "image" is counted as audio through attachment_count - images.
    if (a.kind == "image") ++images;
    attachment_list.push_back(attachment_json(std::move(a)));
  }
  Json segment_list = Json::array();
  segment_list.get_ref<Json::array_t&>().reserve(segments.size());
  const auto segment_count = static_cast<long long>(segments.size());
  for (auto& s : segments) segment_list.push_back(segment_json(std::move(s)));

  const std::size_t prompt_chars = code_point_length(prompt);
  std::string prompt_sha256 = sha256_hex(prompt);
  // Exactly 15 keys follow, matching the reserved room. For expected_video_count, declared 12 with
  // 10 recognised segments gives 10, while declared 12 with none gives 12.
  return JsonObjectBuilder(15)
      .add("group", std::move(group))
      .add("folder", path_text(folder))
      .add("episodes", std::move(episodes))
      .add("segment_count", declared)
      .add("manifest_file", manifest ? path_text(*manifest) : std::string())
      .add("import_mode", manifest ? "manifest" : "numbered_files")
      .add("prompt_file", path_text(prompt_file))
      .add("prompt", std::move(prompt))
      .add("prompt_chars", prompt_chars)
      .add("prompt_sha256", std::move(prompt_sha256))
      .add("attachments", std::move(attachment_list))
      .add("image_count", images)
      .add("audio_count", attachment_count - images)
      .add("segments", std::move(segment_list))
      .add("expected_video_count", segment_count == 0 ? declared : segment_count)
      .take();
}

}  // namespace

// A non-array gives no choices. An element that is neither text nor object still adds a choice,
// with an empty folder that given_groups then refuses.
std::vector<GroupChoice> group_choices(const Json& groups) {
  std::vector<GroupChoice> choices;
  if (!groups.is_array()) return choices;
  choices.reserve(groups.size());
  for (const Json& item : groups) {
    GroupChoice& choice = choices.emplace_back();
    if (item.is_string()) {
      choice.folder = item.get<std::string>();
    } else if (item.is_object()) {
      choice.folder = text_or_empty(member(item, "folder"));
      choice.prompt_file = text_or_empty(member(item, "prompt_file"));
    }
  }
  return choices;
}

// The warning-to-group indexes are dropped; only the JSON is returned.
Json inspect_project_folder(const std::string& project_dir, const Json& groups, const std::string& prompt_preference) {
  return read_project_folder(project_dir, group_choices(groups), prompt_preference).inspection;
}

FolderReading read_project_folder(const std::string& project_dir, const std::vector<GroupChoice>& groups,
                                  const std::string& prompt_preference) {
  // It must live for the whole reading: its constructor makes it this thread's current cache and
  // its destructor restores the outer one.
  InspectionCache cache;
  const fs::path root = absolute_folder(project_dir);
  if (!is_folder(root)) throw UserError("项目目录不存在：" + path_text(root));

  std::vector<GroupSource> sources;
  std::string scope;
  // Any given group switches discovery off, so the scope is then always "custom_groups".
  if (!groups.empty()) {
    sources = given_groups(groups);
    scope = "custom_groups";
  } else {
    GroupFolders found = discover_project_group_folders(root);
    for (auto& folder : found.folders) sources.push_back({std::move(folder), std::string()});
    scope = found.scope;
  }

  // Every group folder is already resolved (given ones by absolute_folder, found ones as the
  // resolved root joined with names of real sub-folders): its files need not resolve it again.
  for (const auto& source : sources) cache.resolved_folders.emplace(source.folder, source.folder);

  Json warnings = Json::array();
  Json descriptions = Json::array();
  FolderReading reading;
  for (const auto& source : sources) {
    descriptions.push_back(group_description(source, prompt_preference, warnings));
    // Resizing appends the index of the group just described for each warning it added. For
    // example, group 0 adding two warnings gives [0,0], and group 1 adding one then gives [0,0,1].
    reading.warning_groups.resize(warnings.size(), descriptions.size() - 1);
  }
  // Given groups always yield at least one source, so this is reached only when discovery finds
  // nothing.
  if (descriptions.empty()) throw UserError(kNothingFound);

  // Built in place: an object's keys grow by copying what they hold, here every group.
  reading.inspection = JsonObjectBuilder(4)
                           .add("project_dir", path_text(root))
                           .add("groups", std::move(descriptions))
                           .add("warnings", std::move(warnings))
                           .add("scope", std::move(scope))
                           .take();
  return reading;
}

// The reading is taken by value so that kept groups and warnings can be moved out rather than
// copied. Indexes past the end of `keep` count as dropped.
Json narrowed_inspection(FolderReading reading, const std::vector<bool>& keep) {
  Json& inspection = reading.inspection;
  auto kept = [&](std::size_t group) { return group < keep.size() && keep[group]; };
  Json groups = Json::array();
  Json& all_groups = inspection["groups"];
  for (std::size_t i = 0; i < all_groups.size(); ++i) {
    if (kept(i)) groups.push_back(std::move(all_groups[i]));
  }
  Json warnings = Json::array();
  Json& all_warnings = inspection["warnings"];
  // Bounded by both sizes, so a warning without a recorded group is dropped.
  for (std::size_t i = 0; i < all_warnings.size() && i < reading.warning_groups.size(); ++i) {
    if (kept(reading.warning_groups[i])) warnings.push_back(std::move(all_warnings[i]));
  }
  all_groups = std::move(groups);
  all_warnings = std::move(warnings);
  // The result reads as if the kept groups had been given by the caller.
  inspection["scope"] = "custom_groups";
  return std::move(inspection);
}

// Expects the shape group_description builds. Attachments are cut down to name, kind and
// upload_position. The prompt, its hash, and the folder and manifest paths are left out.
Json inspection_for_control(const Json& inspection) {
  Json groups = Json::array();
  for (const Json& g : inspection["groups"]) {
    Json attachments = Json::array();
    for (const Json& a : g["attachments"]) {
      attachments.push_back(Json{{"name", a["name"]}, {"kind", a["kind"]}, {"upload_position", a["upload_position"]}});
    }
    Json out = Json::object();
    for (const char* key : {"group", "episodes", "segment_count", "prompt_file", "prompt_chars", "image_count",
                            "audio_count", "expected_video_count", "import_mode"}) {
      out[key] = g[key];
    }
    out["attachments"] = std::move(attachments);
    out["segments"] = g["segments"];
    groups.push_back(std::move(out));
  }
  Json result = Json::object();
  result["project_dir"] = inspection["project_dir"];
  result["scope"] = inspection["scope"];
  result["warnings"] = inspection["warnings"];
  result["groups"] = std::move(groups);
  return result;
}

}  // namespace tav
