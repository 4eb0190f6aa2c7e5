#pragma once
// Keeping a job's saved files in step with the numbering of its records. A report that reaches
// the desk after a file was saved can move that video to another slot (the site lists a new
// result above it); the file then goes to the name of its new slot, or the slot's video is
// saved again, so files, records and the trace file never disagree.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/json_store.h"

namespace tav {

struct JobFilePlan {
  struct Move {
    std::string record_id;
    std::filesystem::path from;
    std::filesystem::path to;
  };
  std::vector<Move> moves;
  // Slot videos (ids, in slot order) whose file is not under their name and cannot be moved
  // there: saved again.
  std::vector<std::string> fetch;
  // Records not in a slot whose saved file is, or becomes, the file of a slot video: they are
  // no longer saved.
  std::vector<std::string> displaced;

  bool files_in_place() const { return moves.empty() && fetch.empty(); }
};

// What it takes to have each slot video's file under the name of its slot. `slot_videos` are
// the job's selected records in slot order, `job_records` all records of the job.
JobFilePlan plan_job_files(const Json& job, const std::vector<const Json*>& slot_videos,
                           const std::vector<const Json*>& job_records);

// Carries out the moves through temporary names, so two files can swap places. A move that
// fails joins the plan's fetch list (its file is left where it was, or removed when only its
// temporary copy remains). Returns the records moved and their new paths.
std::vector<std::pair<std::string, std::filesystem::path>> move_job_files(JobFilePlan& plan);

}  // namespace tav
