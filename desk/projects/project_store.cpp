/*
 * Keeps the project records as one Json array read from projects.json. Every change follows the
 * same path: the draft or edit is checked against a copy or before insertion, the folder is
 * inspected to derive the group list and default output folder, the list in memory is changed, and
 * commit writes the whole list and notifies the listener. Lookups match a record by id or name.
 * control_record fills defaults for the views and adds the job counts from ProjectJobs. Until load
 * runs, the list is empty.
 */
#include "desk/projects/project_store.h"

#include <filesystem>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/data_root.h"
#include "desk/core/user_error.h"
#include "desk/projects/inspection.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// The fallback stands in only when member gives null; a stored false, empty text or empty list is
// kept as it is.
Json member_or(const Json& record, const char* key, Json fallback) {
  const Json& v = member(record, key);
  if (v.is_null()) return fallback;
  return v;
}

// Like member_or, but as text: a non-null member goes through value_text, so a stored number comes
// back as its text.
std::string text_member(const Json& record, const char* key, const char* fallback) {
  const Json& v = member(record, key);
  return v.is_null() ? std::string(fallback) : value_text(v);
}

// The last component of a folder text as the caller wrote it; trailing separators ignored.
std::string last_component(std::string text) {
  // '/' always counts, and so does the platform's own separator. Trailing separators are stripped
  // because filename() of "a/b/" is empty; "D:/剧集/EP01/" gives "EP01".
  auto is_separator = [](char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); };
  while (!text.empty() && is_separator(text.back())) text.pop_back();
  return path_text(u8_path(text).filename());
}

// Only folder, group and prompt_file of each inspected group are stored; any other members of the
// inspection's entries are dropped.
Json group_entries(const Json& inspection) {
  Json entries = Json::array();
  for (const Json& g : inspection["groups"]) {
    entries.push_back(Json{{"folder", g["folder"]}, {"group", g["group"]}, {"prompt_file", g["prompt_file"]}});
  }
  return entries;
}

// Built on the inspection's project_dir, not on the text the caller typed.
std::string default_output_dir(const Json& inspection) {
  return path_text(u8_path(inspection["project_dir"].get<std::string>()) / u8_path(PROJECT_OUTPUT_FOLDER));
}

// The group list as the inspection takes it: each folder with its saved prompt file.
Json inspection_groups(const Json& groups) {
  // A groups value that is not a list gives no hints. Objects are reduced to folder and
  // prompt_file, with an empty text when there is no prompt file. Other entries pass through
  // unchanged.
  Json list = Json::array();
  if (!groups.is_array()) return list;
  for (const Json& g : groups) {
    if (g.is_object()) {
      list.push_back(Json{{"folder", member(g, "folder")}, {"prompt_file", text_or_empty(member(g, "prompt_file"))}});
    } else {
      list.push_back(g);
    }
  }
  return list;
}

}  // namespace

void ProjectStore::load() {
  // Anything but a list, read_json's fallback included, leaves the store empty.
  Json records = read_json(ctx_.data.projects_file(), Json::array());
  projects_ = records.is_array() ? std::move(records) : Json::array();
}

const Json& ProjectStore::find_project(const std::string& selector) const {
  // Id and name are compared against the same trimmed text, and the first record in list order
  // wins. A name equal to another record's id therefore finds whichever of the two comes first.
  const std::string wanted = trim(selector);
  for (const Json& record : projects_) {
    if (text_or_empty(member(record, "id")) == wanted || text_or_empty(member(record, "name")) == wanted) return record;
  }
  throw UserError("没有找到项目：" + wanted);
}

Json ProjectStore::control_record(const Json& record) const {
  const ProjectJobTally tally = jobs_.tally(text_or_empty(member(record, "id")));
  const Json& groups = member(record, "groups");
  // The sequential mode default serves only records lacking the member, because create always
  // stores one. A groups value that is not a list shows as [] with count 0.
  Json r = Json::object();
  r["id"] = member(record, "id");
  r["name"] = member(record, "name");
  r["project_dir"] = member(record, "project_dir");
  r["group_count"] = groups.is_array() ? groups.size() : 0;
  r["groups"] = groups.is_array() ? groups : Json::array();
  r["assignment_mode"] = member_or(record, "assignment_mode", "sequential");
  r["account_pool"] = member_or(record, "account_pool", Json::array());
  r["account_mappings"] = member_or(record, "account_mappings", Json::object());
  r["prompt_preference"] = member_or(record, "prompt_preference", "txt");
  r["auto_submit"] = boolean_value(member(record, "auto_submit"), true);
  r["auto_download"] = boolean_value(member(record, "auto_download"), true);
  r["output_dir"] = text_member(record, "output_dir", "");
  r["created_at"] = text_member(record, "created_at", "");
  r["updated_at"] = text_member(record, "updated_at", "");
  r["submitted_groups"] = tally.submitted_groups;
  r["captured_videos"] = tally.captured_videos;
  return r;
}

Json ProjectStore::list_projects() const {
  Json list = Json::array();
  for (const Json& record : projects_) list.push_back(control_record(record));
  return list;
}

bool ProjectStore::name_taken(const std::string& name, const Json* except) const {
  for (const Json& record : projects_) {
    // except is compared by address, so a record being renamed may keep its own name. Names
    // compare exactly, without case folding.
    if (&record != except && text_or_empty(member(record, "name")) == name) return true;
  }
  return false;
}

void ProjectStore::commit() {
  try {
    // The listener hears of the change even when the write throws, since the list in memory
    // already holds it. The exception still reaches the caller.
    write_json(ctx_.data.projects_file(), projects_);
  } catch (...) {
    ctx_.listener.projects_changed();
    throw;
  }
  ctx_.listener.projects_changed();
}

CreatedProject ProjectStore::create(const ProjectDraft& draft) {
  // Every refusal (empty name, duplicate name, failed inspection) comes before push_back, so a
  // throw leaves the list untouched. An empty folder text gives a record with no folder, no groups
  // and no warnings.
  const std::string project_dir = trim(draft.project_dir);
  std::string preference = trim(draft.prompt_preference);
  if (preference.empty()) preference = "txt";
  std::string mode = trim(draft.assignment_mode);
  if (mode.empty()) mode = "manual";
  std::string output_dir = trim(draft.output_dir);

  std::string name = trim(draft.name);
  if (name.empty()) name = trim(last_component(project_dir));
  if (name.empty()) throw UserError("项目名称不能为空");
  if (name_taken(name, nullptr)) throw UserError("已存在同名项目");

  CreatedProject created;
  Json groups = Json::array();
  std::string stored_dir;
  if (!project_dir.empty()) {
    const Json inspection = inspect_project_folder(project_dir, Json(), preference);
    stored_dir = inspection["project_dir"].get<std::string>();
    groups = group_entries(inspection);
    created.warnings = inspection["warnings"];
    if (output_dir.empty()) output_dir = default_output_dir(inspection);
  }
  created.group_count = groups.size();

  const std::string now = ctx_.clock.local_time_text();
  Json record = Json::object();
  // The clock's now() truncated to an integer, then the first 8 characters of a uuid4:
  // "proj_<now>_<8 chars>".
  record["id"] = "proj_" + std::to_string(static_cast<long long>(ctx_.clock.now())) + "_" + uuid4().substr(0, 8);
  record["name"] = name;
  record["project_dir"] = stored_dir;
  record["groups"] = std::move(groups);
  record["prompt_preference"] = preference;
  record["assignment_mode"] = mode;
  record["account_pool"] = draft.account_pool;
  record["account_mappings"] = draft.account_mappings;
  record["auto_submit"] = draft.auto_submit;
  record["auto_download"] = draft.auto_download;
  record["output_dir"] = output_dir;
  record["created_at"] = now;
  record["updated_at"] = now;
  // Added before commit. If the write fails, the record stays in memory and the caller gets the
  // exception instead of a CreatedProject.
  projects_.push_back(record);
  commit();
  created.record = std::move(record);
  return created;
}

Json& ProjectStore::find_mutable(const std::string& selector) {
  // The const lookup returns a reference into projects_, which this non-const member may change.
  return const_cast<Json&>(static_cast<const ProjectStore*>(this)->find_project(selector));
}

UpdatedProject ProjectStore::update(const ProjectEdit& edit) {
  Json& record = find_mutable(edit.project);
  Json changed = record;

  if (edit.name) {
    const std::string name = trim(*edit.name);
    if (name.empty()) throw UserError("项目名称不能为空");
    if (name_taken(name, &record)) throw UserError("已存在同名项目");
    changed["name"] = name;
  }
  if (edit.project_dir) changed["project_dir"] = trim(*edit.project_dir);
  if (edit.prompt_preference) changed["prompt_preference"] = trim(*edit.prompt_preference);
  if (edit.assignment_mode) changed["assignment_mode"] = trim(*edit.assignment_mode);
  if (edit.output_dir) changed["output_dir"] = trim(*edit.output_dir);
  if (edit.auto_submit) changed["auto_submit"] = *edit.auto_submit;
  if (edit.auto_download) changed["auto_download"] = *edit.auto_download;
  if (edit.account_pool) changed["account_pool"] = *edit.account_pool;
  if (edit.account_mappings) changed["account_mappings"] = *edit.account_mappings;
  if (edit.groups) changed["groups"] = *edit.groups;

  UpdatedProject updated;
  // Unlike create, the stored project_dir stays the trimmed text given, not the inspection's form.
  // The groups are re-derived in every case: with a folder, the current or edited groups serve as
  // hints to the inspection; without one, they are cleared.
  const std::string project_dir = text_or_empty(member(changed, "project_dir"));
  if (!project_dir.empty()) {
    const Json inspection = inspect_project_folder(project_dir, inspection_groups(member(changed, "groups")),
                                                   text_or_empty(member(changed, "prompt_preference")));
    changed["groups"] = group_entries(inspection);
    updated.warnings = inspection["warnings"];
    if (text_or_empty(member(changed, "output_dir")).empty()) changed["output_dir"] = default_output_dir(inspection);
  } else {
    changed["groups"] = Json::array();
  }
  updated.group_count = changed["groups"].size();

  changed["updated_at"] = ctx_.clock.local_time_text();
  // `record` still refers into projects_, because nothing has been added to or removed from the
  // list since the lookup.
  record = std::move(changed);
  commit();
  updated.record = record;
  return updated;
}

std::string ProjectStore::remove(const std::string& selector) {
  Json& record = find_mutable(selector);
  // The id is copied before the erase, which leaves `record` dangling. The feeding-job refusal
  // comes before any change.
  std::string id = text_or_empty(member(record, "id"));
  if (jobs_.has_feeding_job(id)) throw UserError("项目仍有执行中的任务，请先停止");
  for (auto it = projects_.begin(); it != projects_.end(); ++it) {
    if (&*it == &record) {
      projects_.erase(it);
      break;
    }
  }
  commit();
  return id;
}

}  // namespace tav
