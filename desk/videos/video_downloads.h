#pragma once
// The two download loops. They run on background threads, read records only through the hub
// (on the UI thread) or from copies, and hand their results back through the hub.
#include <atomic>
#include <chrono>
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
inline constexpr std::uintmax_t SMALLEST_JOB_FILE = 1024;
inline constexpr const char* DOWNLOAD_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130 Safari/537.36";

struct RequestSetup {
  std::string referer;
  std::chrono::milliseconds timeout{90000};
  std::chrono::milliseconds retry_delay{1000};
};

// Requests `url` into "{target}.part" and moves it onto `target`. With `video_checks` the reply
// must have a video type (or none) and at least 1024 bytes. Throws with the failure text; the
// temporary file may be left behind for the caller to remove.
void fetch_to_file(const std::string& url, const std::filesystem::path& target, const RequestSetup& setup,
                   bool video_checks, const std::atomic<bool>* cancel);

// The ordered download of one job's slot videos, in the given order.
void _download_job_videos(const std::shared_ptr<DownloadHub>& hub, const std::string& job_id,
                          const std::vector<std::string>& record_ids, const RequestSetup& setup);

// The free download of the pairs; every failure is collected and the rest go on.
void _download_records(const std::shared_ptr<DownloadHub>& hub, const std::vector<SavePair>& pairs,
                       const std::optional<std::string>& save_job_id, const RequestSetup& setup);

}  // namespace tav
