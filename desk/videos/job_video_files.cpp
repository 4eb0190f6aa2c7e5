/*
 * Plans and carries out the file moves that put each slot video's saved file under its slot's
 * target name. plan_job_files sorts every slot video into one of three groups: already in place,
 * to be moved from its current saved path, or to be fetched again. It also lists records outside
 * the slots whose saved path equals a slot target. move_job_files then performs the moves in two
 * renaming passes and turns each failed move into a fetch.
 */
#include "desk/videos/job_video_files.h"

#include <set>
#include <system_error>

#include "common/paths.h"
#include "desk/videos/video_names.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

JobFilePlan plan_job_files(const Json& job, const std::vector<const Json*>& slot_videos,
                           const std::vector<const Json*>& job_records) {
  JobFilePlan plan;
  std::vector<fs::path> targets;
  std::set<std::string> target_texts;
  for (const Json* record : slot_videos) {
    targets.push_back(job_video_target(job, *record));
    target_texts.insert(path_text(targets.back()));
  }
  // Files already under their slot's name are never taken away by a move.
  std::vector<bool> in_place(slot_videos.size(), false);
  std::set<std::string> kept;
  for (std::size_t i = 0; i < slot_videos.size(); ++i) {
    const std::string saved = text_or_empty(member(*slot_videos[i], "saved_path"));
    // A file is in place only when saved_path equals the target text exactly and a regular file
    // exists there.
    if (saved == path_text(targets[i]) && is_file(targets[i])) {
      in_place[i] = true;
      kept.insert(saved);
    }
  }
  std::set<std::string> sources;
  for (std::size_t i = 0; i < slot_videos.size(); ++i) {
    if (in_place[i]) continue;
    const std::string id = text_or_empty(member(*slot_videos[i], "id"));
    const std::string saved = text_or_empty(member(*slot_videos[i], "saved_path"));
    // A saved file can be the source of only one move. If a path is kept in place or already used
    // as a source, a later record naming the same path is fetched instead. For example, when two
    // slot videos name one file, the first moves it and the second is fetched.
    if (!saved.empty() && !kept.count(saved) && !sources.count(saved) && is_file(u8_path(saved))) {
      plan.moves.push_back({id, u8_path(saved), targets[i]});
      sources.insert(saved);
    } else {
      plan.fetch.push_back(id);
    }
  }
  const std::set<const Json*> selected(slot_videos.begin(), slot_videos.end());
  for (const Json* record : job_records) {
    if (selected.count(record)) continue;
    // The comparison is by path text against every target. So a record outside the slots that
    // holds a file a move will overwrite is listed as displaced.
    if (target_texts.count(text_or_empty(member(*record, "saved_path")))) {
      plan.displaced.push_back(text_or_empty(member(*record, "id")));
    }
  }
  return plan;
}

std::vector<std::pair<std::string, fs::path>> move_job_files(JobFilePlan& plan) {
  std::vector<std::pair<const JobFilePlan::Move*, fs::path>> staged;
  // The first pass renames every source to its .relabel name. This frees any target that is also
  // another move's source before the second pass writes into it.
  for (const auto& move : plan.moves) {
    fs::path temporary = move.from;
    temporary += ".relabel";
    std::error_code error;
    fs::rename(move.from, temporary, error);
    if (error) {
      plan.fetch.push_back(move.record_id);
      continue;
    }
    staged.emplace_back(&move, temporary);
  }
  std::vector<std::pair<std::string, fs::path>> moved;
  for (const auto& [move, temporary] : staged) {
    std::error_code error;
    fs::create_directories(move->to.parent_path(), error);
    // rename resets error, so only the rename decides success. On failure the .relabel copy is
    // removed and the record goes to fetch.
    fs::rename(temporary, move->to, error);
    if (error) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      plan.fetch.push_back(move->record_id);
      continue;
    }
    moved.emplace_back(move->record_id, move->to);
  }
  // Emptying moves means files_in_place then depends only on fetch.
  plan.moves.clear();
  return moved;
}

}  // namespace tav
