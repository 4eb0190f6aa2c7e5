#pragma once
// A project start as the automation takes it and what it answers; the control API's JSON forms
// of both are made here, once.
#include <optional>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/projects/assignment.h"
#include "desk/projects/inspection.h"

namespace tav {

// What a start leaves empty comes from the saved project's record, then the defaults.
struct StartRequest {
  std::string project;                // a saved project's id or name; "": a run of project_dir alone
  std::string project_dir;            // "": the project's folder
  std::vector<GroupChoice> groups;    // none: the project's groups (none there: every group found)
  std::string prompt_preference;      // "": the project's, else "txt"
  AssignmentChoice assignment;
  std::optional<bool> auto_submit;    // absent: the project's, else on
  std::optional<bool> auto_download;  // absent: the project's, else on
  std::string output_dir;             // "": the project's, else a folder beside the groups
  bool dry_run = false;               // only the preview: no job is queued, no browser opens
};

// One group of the start and the account that takes it.
struct StartedGroup {
  std::string group;
  std::string account;      // the account's name
  std::string prompt_file;  // file name only
  long long images = 0;
  long long audio = 0;
  long long expected_videos = 0;
};

struct StartResult {
  std::string batch_id;
  std::string project_dir;
  std::string project_id;
  std::string assignment_mode;
  bool auto_submit = true;
  bool auto_download = true;
  std::string output_dir;
  bool dry_run = false;
  std::vector<std::string> warnings;
  std::vector<StartedGroup> assignments;  // in group order
  std::vector<std::string> skipped_duplicates;  // "{group}：{reason}" of the groups the guard kept back
};

// The start payload of the control API ("project" or "project_id", "groups", "accounts", ...).
StartRequest start_request(const Json& payload);
// The control API's reply to a start.
Json start_reply(const StartResult& result);

}  // namespace tav
