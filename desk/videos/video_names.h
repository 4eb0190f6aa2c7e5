#pragma once
// Folder and file names of saved videos, and the slot order of a job's videos.
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "common/truthy.h"  // truthy, truthy_text

namespace tav {

inline constexpr const char* DEFAULT_OUTPUT_FOLDER_NAME = "Tavrine工作台_无水印视频";
inline constexpr std::size_t MAX_PATH_COMPONENT = 100;
inline constexpr std::size_t MAX_VIDEO_NAME_STEM = 120;
inline constexpr long long UNORDERED_SOURCE_ORDER = 1000000000;

// One folder or file name part from a text: the nine reserved characters (and control
// characters) become "_", spaces, dots and underscores are stripped from both ends, at most
// 100 characters remain; `fallback` when nothing is left.
std::string safe_path_component(const Json& value, const std::string& fallback = "项目");

// "{account name}_{title}_{index}" made safe, with the address's video extension.
std::string safe_video_name(const Json& record, long long index = 1);

// output root / project folder / EPxx or 未分集 / label.mp4
std::filesystem::path job_video_target(const Json& job, const Json& record);
// The folder of the project inside the output root (where the EPxx folders go).
std::filesystem::path job_project_folder(const Json& job);

// The first sort key: `source_order` as an integer, 1000000000 when missing or unreadable.
long long source_order_key(const Json& record);
// Sorts pointers to records by source order, capture sequence, then id text.
void sort_by_slot_order(std::vector<Json*>& records);

}  // namespace tav
