/*
 * Registers the project actions on the control table: inspecting a folder, and listing, creating,
 * updating and deleting project records in the ProjectStore. Each handler first turns its payload
 * into typed values, so that type faults surface as UserErrors before the store is asked to change
 * anything. It then shapes the store's result into a reply. Handlers capture the store by
 * reference, so it has to outlive the table.
 */
#include "desk/projects/project_actions.h"

#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "desk/core/user_error.h"
#include "desk/projects/inspection.h"
#include "desk/projects/payload_fields.h"
#include "desk/projects/project_store.h"

namespace tav {

namespace {

// Absent or null gives ""; a non-text value throws from payload_text.
std::string text(const Json& payload, const char* key) { return payload_text(payload, key).value_or(""); }

// Tried in this order, so "project" wins over "project_id" and "name".
std::string selector(const Json& payload) { return payload_selector(payload, {"project", "project_id", "name"}); }

std::vector<std::string> account_list(const Json& payload, const char* key) {
  // The conversion cannot meet a non-text here, since account_list_value has already checked every
  // element.
  return account_list_value(member(payload, key), key).get<std::vector<std::string>>();
}

// The `groups` member of an update: texts or objects, each with a folder.
Json payload_groups(const Json& value) {
  // Null gives an empty list, and any other non-array is refused.
  Json groups = Json::array();
  if (value.is_null()) return groups;
  if (!value.is_array()) throw UserError("groups 必须是分组列表");
  std::size_t index = 0;
  for (const Json& item : value) {
    ++index;
    // Every entry carries all three keys, with "" for any not given. An object without a text
    // folder keeps "" and is refused just below, numbered from 1.
    Json entry{{"folder", ""}, {"group", ""}, {"prompt_file", ""}};
    if (item.is_string()) {
      entry["folder"] = item;
    } else if (item.is_object() && member(item, "folder").is_string()) {
      entry["folder"] = item["folder"];
      entry["group"] = text_or_empty(member(item, "group"));
      entry["prompt_file"] = text_or_empty(member(item, "prompt_file"));
    }
    // Trimmed, so a folder of only spaces is refused too.
    if (trim(entry["folder"].get<std::string>()).empty()) {
      throw UserError("groups 的第 " + std::to_string(index) + " 项必须是分组目录文本或含 folder 的对象");
    }
    groups.push_back(std::move(entry));
  }
  return groups;
}

// The order of the reads decides which fault of a payload with several is named: keep it.
ProjectDraft project_draft(const Json& payload) {
  ProjectDraft draft;
  draft.project_dir = text(payload, "project_dir");
  draft.prompt_preference = text(payload, "prompt_preference");
  draft.assignment_mode = text(payload, "assignment_mode");
  draft.output_dir = text(payload, "output_dir");
  draft.account_pool = account_list(payload, "account_pool");
  draft.account_mappings = account_mapping_value(member(payload, "account_mappings"), "account_mappings");
  draft.name = text(payload, "name");
  draft.auto_submit = boolean_value(member(payload, "auto_submit"), true);
  draft.auto_download = boolean_value(member(payload, "auto_download"), true);
  return draft;
}

// A member that is present changes, even when it is null.
ProjectEdit project_edit(std::string project, const Json& payload) {
  ProjectEdit edit;
  edit.project = std::move(project);
  // Only the key's presence counts, so a null name reaches text() and becomes "".
  auto present = [&](const char* key) { return payload.is_object() && payload.contains(key); };
  if (present("name")) edit.name = text(payload, "name");
  if (present("project_dir")) edit.project_dir = text(payload, "project_dir");
  if (present("prompt_preference")) edit.prompt_preference = text(payload, "prompt_preference");
  if (present("assignment_mode")) edit.assignment_mode = text(payload, "assignment_mode");
  if (present("output_dir")) edit.output_dir = text(payload, "output_dir");
  if (present("auto_submit")) edit.auto_submit = boolean_value(payload["auto_submit"], true);
  if (present("auto_download")) edit.auto_download = boolean_value(payload["auto_download"], true);
  if (present("account_pool")) edit.account_pool = account_list(payload, "account_pool");
  if (present("account_mappings")) {
    edit.account_mappings = account_mapping_value(payload["account_mappings"], "account_mappings");
  }
  if (present("groups")) edit.groups = payload_groups(payload["groups"]);
  return edit;
}

}  // namespace

void register_project_actions(ActionTable& table, ProjectStore& store) {
  table.add("inspect_project", [](const Json& payload) {
    const std::string project_dir = payload_text(payload, "project_dir").value_or("");
    std::string preference = trim(payload_text(payload, "prompt_preference").value_or(""));
    // A blank preference falls back to "txt", the same default inspect_project_folder declares.
    if (preference.empty()) preference = "txt";
    // The raw groups member is passed on, and group_choices treats any non-array as no groups.
    return inspection_for_control(inspect_project_folder(project_dir, member(payload, "groups"), preference));
  });
  table.add("list_projects", [&store](const Json&) { return Json{{"projects", store.list_projects()}}; });
  table.add("create_project_record", [&store](const Json& payload) {
    const CreatedProject created = store.create(project_draft(payload));
    Json reply = Json::object();
    reply["project"] = store.control_record(created.record);
    // The reply summarises the inspection as a group count and its warnings only.
    reply["inspection"] = Json{{"group_count", created.group_count}, {"warnings", created.warnings}};
    return reply;
  });
  table.add("update_project_record", [&store](const Json& payload) {
    // An unknown project is named before any fault of the members.
    std::string project = selector(payload);
    store.find_project(project);
    const UpdatedProject updated = store.update(project_edit(std::move(project), payload));
    Json reply = Json::object();
    reply["project"] = store.control_record(updated.record);
    reply["warnings"] = updated.warnings;
    return reply;
  });
  table.add("delete_project_record", [&store](const Json& payload) {
    // remove gives back the id, which is echoed in the reply.
    const std::string id = store.remove(selector(payload));
    Json reply = Json::object();
    reply["deleted"] = true;
    reply["project_id"] = id;
    reply["note"] = "只删除工作台项目记录，没有删除本机素材文件";
    return reply;
  });
}

}  // namespace tav
