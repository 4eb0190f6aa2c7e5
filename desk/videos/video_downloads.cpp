/*
 * Runs on the download threads. fetch_to_file streams one URL into target.part and then swaps it
 * into place. download_job_videos and download_records loop over their records and report each
 * step and the final outcome to the library through the DownloadHub. job_download_snapshot copies
 * only the job and video members a thread needs, and live checks go through hub->ask on the UI
 * thread. Each wait (ask, pause) and each transfer (through the cancel flag) ends when the hub
 * closes, and whatever a thread still posts after that is dropped.
 */
#include "desk/videos/video_downloads.h"

#include <stdexcept>
#include <system_error>

#include "common/durable_file.h"
#include "common/http_client.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/videos/download_hub.h"
#include "desk/videos/video_names.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

fs::path part_path(const fs::path& target) {
  fs::path part = target;
  part += ".part";
  return part;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string status_failure(const HttpResponse& response) {
  std::string text = "HTTP " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + response.reason;
  return text;
}

}  // namespace

void fetch_to_file(const std::string& url, const fs::path& target, const RequestSetup& setup, bool video_checks,
                   const std::atomic<bool>* cancel) {
  // create_directories throws on failure, unlike the quiet removals further down.
  fs::create_directories(target.parent_path());
  const fs::path part = part_path(target);
  HttpOptions options;
  options.headers = {{"User-Agent", DOWNLOAD_USER_AGENT}, {"Referer", setup.referer}};
  // The time-out bounds the wait for a connection and for each next byte, not the whole
  // transfer: a large video on a slow line must still finish.
  const long timeout_ms = static_cast<long>(setup.timeout.count());
  options.connect_timeout_ms = timeout_ms;
  options.timeout_ms = 0;
  options.low_speed_bytes = 1;
  options.low_speed_ms = timeout_ms;
  options.buffer_size = COPY_CHUNK_BYTES;
  options.cancel = cancel;
  // What has arrived goes to the disk in steps during the transfer, not all in the flush at its end.
  std::uint64_t handed = 0;
  const ChunkCallback writeback = [&part, &handed](std::uint64_t received, std::int64_t /*total*/) {
    // Writeback starts for each run of at least WRITEBACK_STEP_BYTES past the last handed offset.
    // Any tail shorter than one step is left for sync_file.
    if (received - handed >= WRITEBACK_STEP_BYTES) {
      start_writeback(part, handed, received - handed);
      handed = received;
    }
    return true;
  };
  const HttpResponse response = http_download(url, part, options, writeback);
  // A status of 400 or above throws and leaves the .part file behind; both callers remove it.
  if (response.status >= 400) throw std::runtime_error(status_failure(response));
  if (video_checks) {
    const std::string type = response.content_type;
    const std::string lowered = lower(type);
    // Only job downloads check the type, case-insensitively. An empty or blank type passes, as do
    // video/ types and any type containing octet-stream; text/html, for example, is refused.
    if (!trim(type).empty() && lowered.rfind("video/", 0) != 0 && lowered.find("octet-stream") == std::string::npos) {
      throw std::runtime_error("返回内容不是视频：" + type);
    }
    // This file_size overload throws if the part file is missing.
    if (fs::file_size(part) < SMALLEST_JOB_FILE) throw std::runtime_error("下载文件过小");
  }
  // The bytes reach the disk before the name does: after a power loss the target is either the
  // old file or the whole new one, never a short one.
  sync_file(part);
  replace_file_synced(part, target);
}

JobDownloadSnapshot job_download_snapshot(const Json& job, const std::vector<const Json*>& videos, bool keep_saved) {
  JobDownloadSnapshot snapshot;
  snapshot.job_id = text_or_empty(member(job, "id"));
  snapshot.job = Json::object();
  snapshot.keep_saved = keep_saved;
  // Only the listed members are copied, so a member missing from the source becomes null in the
  // copy.
  for (const char* key : {"id", "output_dir", "project_dir", "project_name"}) snapshot.job[key] = member(job, key);
  for (const Json* video : videos) {
    Json copy = Json::object();
    for (const char* key : {"id", "url", "segment_label", "episode", "global_segment", "saved_at", "saved_path"}) {
      copy[key] = member(*video, key);
    }
    snapshot.videos.push_back(std::move(copy));
  }
  return snapshot;
}

bool saved_file_kept(const Json& record, const fs::path& target) {
  // A file counts as kept only if three things hold: the record has a saved_at, it names this
  // exact target, and a regular file of at least SMALLEST_JOB_FILE bytes is there. If any check
  // fails, the video is fetched again.
  if (text_or_empty(member(record, "saved_at")).empty()) return false;
  if (text_or_empty(member(record, "saved_path")) != path_text(target)) return false;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return false;
  const std::uintmax_t size = fs::file_size(target, ec);
  return !ec && size >= SMALLEST_JOB_FILE;
}

void download_job_videos(const std::shared_ptr<DownloadHub>& hub, const JobDownloadSnapshot& snapshot,
                          const RequestSetup& setup) {
  const std::string& job_id = snapshot.job_id;
  // A job removed meanwhile ends the download quietly.
  const std::optional<bool> job_exists =
      hub->ask<bool>([job_id](VideoLibrary& library) { return library.find_job(job_id) != nullptr; });
  // No answer means the hub closed or the question threw. The thread then stops without a report.
  if (!job_exists) return;
  if (!*job_exists) {
    // A missing job is still finished, with no saved videos and an empty failure text.
    hub->post([job_id](VideoLibrary& library) { library.finish_job_video_download(job_id, {}, {}); });
    return;
  }

  std::vector<SavedVideo> saved;
  std::string failure;
  for (const Json& record : snapshot.videos) {
    const std::string record_id = value_text(member(record, "id"));
    // A record deleted before its turn stops the download.
    const std::optional<bool> exists =
        hub->ask<bool>([record_id](VideoLibrary& library) { return library.find_video(record_id) != nullptr; });
    // Here too, no answer stops the thread without a final report.
    if (!exists) return;
    if (!*exists) {
      failure = "视频记录不存在：" + record_id;
      break;
    }
    const fs::path target = job_video_target(snapshot.job, record);
    if (snapshot.keep_saved && saved_file_kept(record, target)) {
      // A leftover .part file beside a kept file is removed.
      remove_quietly(part_path(target));
      saved.push_back({record_id, text_or_empty(member(record, "saved_at")), path_text(target)});
      hub->post([job_id, step = saved.back(), done = static_cast<long long>(saved.size())](VideoLibrary& library) {
        library.job_download_step(job_id, done, step);
      });
      continue;
    }
    std::string last_error;
    bool done = false;
    // Each record gets up to JOB_DOWNLOAD_ATTEMPTS tries, with a pause of retry_delay between
    // failed ones. A hub that closes during a try or a pause ends the thread without a final
    // report.
    for (int attempt = 1; attempt <= JOB_DOWNLOAD_ATTEMPTS && !done; ++attempt) {
      try {
        fetch_to_file(text_or_empty(member(record, "url")), target, setup, true, hub->cancel_flag());
        done = true;
      } catch (const std::exception& e) {
        hub->diag().caught("download of job " + job_id + ", attempt " + std::to_string(attempt), e);
        remove_quietly(part_path(target));
        last_error = e.what();
      }
      if (hub->closed()) return;
      if (!done && attempt < JOB_DOWNLOAD_ATTEMPTS && !hub->pause(setup.retry_delay)) return;
    }
    if (!done) {
      // The failure names the segment label, or the record id when the label is empty. The first
      // record that fails ends the loop, so later records are not tried.
      std::string name = truthy_text(member(record, "segment_label"));
      if (name.empty()) name = record_id;
      failure = name + " 连续重试 " + std::to_string(JOB_DOWNLOAD_ATTEMPTS) + " 次失败：" + last_error;
      break;
    }
    // A freshly fetched file's saved_at is the hub's local time text, which is empty if the hub
    // has just closed.
    saved.push_back({record_id, hub->now_text(), path_text(target)});
    // The record says so at once: a run that ends before the group does keeps this file.
    hub->post([job_id, step = saved.back(), done = static_cast<long long>(saved.size())](VideoLibrary& library) {
      library.job_download_step(job_id, done, step);
    });
  }
  // The final report carries every file saved so far, even when a failure stopped the loop.
  hub->post(
      [job_id, saved, failure](VideoLibrary& library) { library.finish_job_video_download(job_id, saved, failure); });
}

void download_records(const std::shared_ptr<DownloadHub>& hub, const std::vector<SavePair>& pairs,
                       const std::optional<std::string>& save_job_id, const RequestSetup& setup) {
  std::vector<std::string> succeeded;
  std::vector<std::string> failures;
  // Save downloads make one attempt per record and go on after a failure. Each record, saved or
  // failed, posts one free_save_step.
  for (const auto& [record, target] : pairs) {
    // A closed hub ends the loop before the next record, and no final report is posted.
    if (hub->closed()) return;
    try {
      fetch_to_file(text_or_empty(member(record, "url")), target, setup, false, hub->cancel_flag());
      succeeded.push_back(value_text(member(record, "id")));
    } catch (const std::exception& e) {
      hub->diag().caught("save of video " + value_text(member(record, "id")), e, DiagnosticLevel::error);
      remove_quietly(part_path(target));
      std::string account = truthy_text(member(record, "account_name"));
      if (account.empty()) account = "账号";
      failures.push_back(account + "：" + e.what());
    }
    hub->post([](VideoLibrary& library) { library.free_save_step(); });
  }
  hub->post([succeeded, failures, save_job_id](VideoLibrary& library) {
    library.finish_download_records(succeeded, failures, save_job_id);
  });
}

}  // namespace tav
