#pragma once
// One video report of the extension, read once where it enters (the server, or the journal
// replaying what the server accepted). Members hold what the record stores, except the title's
// length cut, which recording applies.
#include <string>

#include "common/json_store.h"

namespace tav {

inline constexpr const char* DEFAULT_VIDEO_TITLE = "豆包生成视频";
inline constexpr const char* DEFAULT_VIDEO_SOURCE = "doubao";

// NOLINTNEXTLINE(bugprone-exception-escape): a json move cannot throw; the check sees a throw in json code
struct VideoReport {
  std::string account_id;  // "" when absent or null
  std::string url;         // trimmed
  std::string job_id;      // "" when not given
  std::string poster_url;  // trimmed
  // Trimmed title, else trimmed topic_title, else DEFAULT_VIDEO_TITLE; not yet cut.
  std::string title = DEFAULT_VIDEO_TITLE;
  std::string vid;
  std::string source = DEFAULT_VIDEO_SOURCE;  // trimmed
  bool watermark_free = false;
  Json source_order;  // as given; null when absent

  // Names an account and an http(s) address: anything else is dropped without a word.
  bool recordable() const;

  bool operator==(const VideoReport&) const = default;
};

// The loose reading rules of a report body; anything but an object reads as an empty report.
VideoReport parse_video_report(const Json& body);

// The report as an object with the body's member names; parse_video_report reads it back equal.
Json video_report_json(const VideoReport& report);

}  // namespace tav
