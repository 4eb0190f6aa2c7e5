#pragma once
// The control actions of the video library (list_videos, save_videos, continue_job_download)
// and the video filter they share.
#include "common/json_store.h"

namespace tav {

class ActionTable;
class AccountRegistry;
class Clock;
class VideoLibrary;

// The records (copies) that the filter members of `payload` keep, newest first.
// UserError "没有找到账号：{selector}" for an unknown account.
Json filtered_videos(const Json& videos, const AccountRegistry& accounts, const Clock& clock, const Json& payload);

// {"count", "videos"}: the listing items of the filtered records.
Json list_videos(const Json& videos, const AccountRegistry& accounts, const Clock& clock, const Json& payload);

// Starts a save job for the bridge; returns {"job": the save job as it stands}.
Json save_videos_from_control(VideoLibrary& library, const AccountRegistry& accounts, const Json& payload);

void register_video_actions(ActionTable& table, VideoLibrary& library, const AccountRegistry& accounts);

}  // namespace tav
