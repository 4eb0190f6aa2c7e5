/*
 * Converts the control API's start payload into a StartRequest, and a StartResult back into the
 * reply JSON. start_request reads a non-object payload as an empty object, so every member comes
 * out absent rather than failing. start_reply builds one object per started group and adds the
 * skipped duplicates only on a real run.
 */
#include "desk/automation/start_request.h"

#include "common/text.h"

namespace tav {

namespace {

// A member that counts as given: not null, not an empty text.
std::string given_text(const Json& value) {
  // Null counts as not given and yields empty text. A string is taken as it stands, and any other
  // kind goes through value_text.
  if (value.is_null()) return {};
  return value.is_string() ? value.get<std::string>() : value_text(value);
}

// Null stays absent so the later default (the project's, else on) can still apply. Any other value
// goes through boolean_value with true as its fallback.
std::optional<bool> flag(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return boolean_value(value, true);
}

}  // namespace

StartRequest start_request(const Json& payload) {
  // A payload that is not an object (null, an array, a text) is read as an empty object, so every
  // member below reads as absent.
  const Json request = payload.is_object() ? payload : Json::object();
  StartRequest start;
  start.project = given_text(member(request, "project"));
  // "project" wins, and "project_id" is read only when it gives empty text. For example,
  // {"project": "", "project_id": "p1"} yields "p1".
  if (start.project.empty()) start.project = given_text(member(request, "project_id"));
  start.project_dir = text_or_empty(member(request, "project_dir"));
  start.groups = group_choices(member(request, "groups"));
  start.prompt_preference = text_or_empty(member(request, "prompt_preference"));
  start.assignment = assignment_choice(request);
  start.auto_submit = flag(member(request, "auto_submit"));
  start.auto_download = flag(member(request, "auto_download"));
  start.output_dir = text_or_empty(member(request, "output_dir"));
  // Unlike the two flags, dry_run has no unset state: an absent member falls back to false.
  start.dry_run = boolean_value(member(request, "dry_run"), false);
  return start;
}

Json start_reply(const StartResult& result) {
  Json assignments = Json::array();
  for (const StartedGroup& g : result.assignments) {
    assignments.push_back(Json{{"group", g.group},
                               {"account", g.account},
                               {"images", g.images},
                               {"audio", g.audio},
                               {"prompt_file", g.prompt_file},
                               {"expected_videos", g.expected_videos}});
  }
  // group_count is taken from the size of the assignments list, not from a field of its own.
  Json reply{{"batch_id", result.batch_id},
             {"project_dir", result.project_dir},
             {"group_count", result.assignments.size()},
             {"project_id", result.project_id},
             {"assignment_mode", result.assignment_mode},
             {"auto_submit", result.auto_submit},
             {"auto_download", result.auto_download},
             {"output_dir", result.output_dir},
             {"dry_run", result.dry_run},
             {"warnings", result.warnings},
             {"assignments", std::move(assignments)}};
  // A preview reply (dry_run) has no skipped_duplicates member at all, not even an empty list.
  if (!result.dry_run) reply["skipped_duplicates"] = result.skipped_duplicates;
  return reply;
}

}  // namespace tav
