#pragma once
// Rules over one job record that every part of project automation (and its readers elsewhere)
// shares: expected videos, completion, and the control record a job leaves as.
#include <optional>
#include <string>

#include "common/json_store.h"
#include "desk/automation/job_status.h"

namespace tav {

inline constexpr int MAX_PROJECT_JOBS = 200;
inline constexpr const char* WAITING_DOWNLOAD_STATUS = "等待视频";
// Download states of a job that more than one module reads.
inline constexpr const char* DOWNLOAD_RUNNING = "下载中";
inline constexpr const char* DOWNLOAD_DONE = "已完成";
inline constexpr const char* DOWNLOAD_PAUSED_PREFIX = "已暂停：";
inline constexpr const char* DOWNLOAD_UNCONFIRMED = "已暂停：存在未确认的无水印地址";
// An ordered download that an ended run left unfinished and that could not go on by itself.
inline constexpr const char* DOWNLOAD_INTERRUPTED = "已暂停：下载中断";
inline constexpr const char* CONTINUE_DOWNLOAD_ACTION = "继续下载";

std::string job_text(const Json& job, const char* key);

// Number of video slots, or `segment_count` when there are none.
long long expected_videos(const Json& job);
long long captured_videos(const Json& job);
// Expects more than 0 videos and has captured at least that many.
bool project_job_complete(const Json& job);
// In an in-flight status and not complete: its account is busy.
bool job_in_flight(const Json& job);
bool job_auto_submit(const Json& job);

// A number, or a text holding one: the epoch seconds of a stored deadline.
std::optional<double> epoch_value(const Json& value);

// The form in which a job leaves the automation (status, job list and status replies).
Json project_job_record(const Json& job);

}  // namespace tav
