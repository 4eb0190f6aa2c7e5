#pragma once
// The two download loops. They run on background threads, read records only through the hub
// (on the UI thread) or from copies, and hand their results back through the hub.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desk/videos/video_library.h"

namespace tav {

class DownloadHub;

inline constexpr int JOB_DOWNLOAD_ATTEMPTS = 3;
inline constexpr long COPY_CHUNK_BYTES = 1048576;
// How much of a download is handed to the disk at a time while it runs.
inline constexpr std::uint64_t WRITEBACK_STEP_BYTES = 8u << 20;
inline constexpr std::uintmax_t SMALLEST_JOB_FILE = 1024;
inline constexpr const char* DOWNLOAD_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130 Safari/537.36";

struct RequestSetup {
  std::string referer;
  std::chrono::milliseconds timeout{90000};
  std::chrono::milliseconds retry_delay{1000};
};

// Requests `url` into "{target}.part", flushes it to the disk and moves it onto `target`. With
// `video_checks` the reply must have a video type (or none) and at least 1024 bytes. Throws with
// the failure text; the temporary file may be left behind for the caller to remove.
void fetch_to_file(const std::string& url, const std::filesystem::path& target, const RequestSetup& setup,
                   bool video_checks, const std::atomic<bool>* cancel);

// What an ordered download works from, copied on the UI thread when it starts: the job's
// folder members and, in slot order, each slot video's id, address and mapping. Reports that
// arrive meanwhile cannot move a file to another slot.
// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct JobDownloadSnapshot {
  std::string job_id;
  Json job;                  // id, output_dir, project_dir, project_name
  std::vector<Json> videos;  // id, url, segment_label, episode, global_segment, saved_at, saved_path
  // Continuing an interrupted download: a slot whose record was saved to the very target, and
  // whose file is there whole, is kept instead of fetched again.
  bool keep_saved = false;
};

JobDownloadSnapshot job_download_snapshot(const Json& job, const std::vector<const Json*>& videos,
                                          bool keep_saved = false);

// The record says it was saved to `target` and a file of at least the smallest size is there.
bool saved_file_kept(const Json& record, const std::filesystem::path& target);

// The ordered download of one job's slot videos, in the snapshot's order.
void download_job_videos(const std::shared_ptr<DownloadHub>& hub, const JobDownloadSnapshot& snapshot,
                          const RequestSetup& setup);

// The free download of the pairs; every failure is collected and the rest go on.
void download_records(const std::shared_ptr<DownloadHub>& hub, const std::vector<SavePair>& pairs,
                       const std::optional<std::string>& save_job_id, const RequestSetup& setup);

}  // namespace tav
