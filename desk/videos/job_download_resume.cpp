// Ordered downloads that did not end: continued at start, or on "继续下载".
#include <filesystem>
#include <system_error>

#include "common/json_store.h"
#include "desk/automation/job_rules.h"
#include "desk/automation/job_store.h"
#include "desk/core/user_error.h"
#include "desk/videos/video_library.h"
#include "desk/videos/video_names.h"

namespace tav {

namespace fs = std::filesystem;

// Returns why the job's videos cannot be downloaded yet, or an empty text with selected filled
// with one record per slot, in slot order. The job needs at least one slot, a record for every
// slot, and each of those records marked watermark_free. For example, 3 slots and 2 records give
// "视频未到齐 2/3". When a blocker is returned, selected may already hold the slots checked before it.
std::string VideoLibrary::download_blocker(const Json& job, std::vector<const Json*>& selected) {
  selected.clear();
  const JobVideos videos = job_videos(job);
  number_job_videos(job, videos);
  const std::size_t slots = videos.slot_list.size();
  if (slots == 0) return "任务没有视频槽位";
  if (videos.records.size() < slots) {
    return "视频未到齐 " + std::to_string(videos.records.size()) + "/" + std::to_string(slots);
  }
  for (std::size_t i = 0; i < slots; ++i) {
    if (!boolean_value(member(*videos.records[i], "watermark_free"), false)) return "存在未确认的无水印地址";
    selected.push_back(videos.records[i]);
  }
  return {};
}

void VideoLibrary::resume_interrupted_downloads() {
  // Ids are gathered before any job is changed. Each job is then looked up again by id after every
  // change, instead of keeping a reference across it.
  std::vector<std::string> interrupted;
  for (const Json& job : jobs_.records()) {
    const std::string id = text_or_empty(member(job, "id"));
    // Only jobs still marked running that have no live download count as interrupted.
    if (text_or_empty(member(job, "download_status")) == DOWNLOAD_RUNNING && !job_downloading(id)) {
      interrupted.push_back(id);
    }
  }
  for (const std::string& id : interrupted) {
    const Json& job = *find_job(id);
    std::vector<const Json*> selected;
    const std::string blocker = download_blocker(job, selected);
    if (blocker.empty()) {
      jobs_.finish_download(id, DOWNLOAD_RUNNING, "上次下载被中断，已自动继续；已完整保存的文件保留");
      start_job_download(*find_job(id), selected, true);
      continue;
    }
    // What the ended run was writing stays out of the way; the saved files stay.
    for (Json* record : job_videos(job).records) {
      fs::path part = job_video_target(job, *record);
      part += ".part";
      std::error_code ignored;
      fs::remove(part, ignored);
    }
    jobs_.finish_download(id, DOWNLOAD_INTERRUPTED,
                          "上次下载被中断，无法自动继续：" + blocker + "；条件满足后请点击“继续下载”");
  }
  // Nothing is written when no job was interrupted.
  if (interrupted.empty()) return;
  videos_dirty_ = true;
  flush();
}

const Json& VideoLibrary::continue_job_download(const std::string& job_id) {
  const Json* job = find_job(job_id);
  if (!job) throw UserError("找不到对应项目任务");
  if (job_downloading(job_id)) throw UserError("该任务的视频正在下载");
  // Unlike at start-up, a blocked job throws here rather than being marked interrupted. keep_saved
  // is true, so files already saved are skipped.
  if (text_or_empty(member(*job, "download_status")) == DOWNLOAD_DONE) throw UserError("该任务的视频已全部下载完成");
  std::vector<const Json*> selected;
  const std::string blocker = download_blocker(*job, selected);
  if (!blocker.empty()) throw UserError("无法继续下载：" + blocker);
  jobs_.finish_download(job_id, DOWNLOAD_RUNNING, "继续下载；已完整保存的文件保留");
  start_job_download(*find_job(job_id), selected, true);
  videos_dirty_ = true;
  flush();
  return *find_job(job_id);
}

}  // namespace tav
