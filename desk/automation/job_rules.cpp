/*
 * Computes the facts derived from one stored job record (expected and captured video counts,
 * completion, in-flight state, the auto-submit flag, a parsed epoch value) and flattens a record
 * into the control record the automation reports. Every field is read through member,
 * text_or_empty or int_value with a default, so a missing or wrongly typed field yields empty
 * text, 0 or the stated default instead of throwing. project_job_complete builds on the two video
 * counts, and job_in_flight builds on project_job_complete.
 */
#include "desk/automation/job_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/text.h"

namespace tav {

namespace {

// Counts attachments whose kind text equals `kind` exactly; a missing or non-array attachments
// member counts as 0.
long long count_kind(const Json& job, std::string_view kind) {
  const Json& attachments = member(job, "attachments");
  if (!attachments.is_array()) return 0;
  return std::count_if(attachments.begin(), attachments.end(),
                       [&](const Json& a) { return text_or_empty(member(a, "kind")) == kind; });
}

}  // namespace

std::string job_text(const Json& job, const char* key) { return text_or_empty(member(job, key)); }

// Video slots win when there are any: 3 slots with segment_count 5 expect 3. With no slots, a
// negative segment_count is clamped to 0.
long long expected_videos(const Json& job) {
  const Json& slots = member(job, "video_slots");
  if (slots.is_array() && !slots.empty()) return static_cast<long long>(slots.size());
  return std::max<long long>(0, int_value(member(job, "segment_count"), 0));
}

long long captured_videos(const Json& job) { return int_value(member(job, "captured_video_count"), 0); }

bool project_job_complete(const Json& job) {
  const long long expected = expected_videos(job);
  // The expected > 0 test keeps a job with no known count from counting as complete at 0/0.
  return expected > 0 && captured_videos(job) >= expected;
}

// A job in an in-flight status that already has all its videos no longer counts as holding its
// account.
bool job_in_flight(const Json& job) { return is_in_flight(job_status(job)) && !project_job_complete(job); }

// A record without auto_submit submits automatically.
bool job_auto_submit(const Json& job) { return boolean_value(member(job, "auto_submit"), true); }

Json project_job_record(const Json& job) {
  const Json& episodes = member(job, "episodes");
  const Json& download = member(job, "download_status");
  return Json{
      {"id", job_text(job, "id")},
      {"batch_id", job_text(job, "batch_id")},
      {"project_id", job_text(job, "project_id")},
      {"project_name", job_text(job, "project_name")},
      {"group", job_text(job, "group")},
      {"episodes", episodes.is_array() ? episodes : Json::array()},
      {"account_id", job_text(job, "account_id")},
      {"account_name", job_text(job, "account_name")},
      // As stored: a text outside the vocabulary is reported as it is.
      {"status", job_text(job, "status")},
      {"progress", int_value(member(job, "progress"), 0)},
      {"message", job_text(job, "message")},
      {"image_count", count_kind(job, "image")},
      {"audio_count", count_kind(job, "audio")},
      {"prompt_chars", static_cast<long long>(code_point_length(job_text(job, "prompt")))},
      {"auto_submit", job_auto_submit(job)},
      {"expected_video_count", expected_videos(job)},
      {"captured_video_count", captured_videos(job)},
      {"download_status", download.is_string() ? download.get<std::string>() : std::string(WAITING_DOWNLOAD_STATUS)},
      {"created_at", job_text(job, "created_at")},
      {"updated_at", job_text(job, "updated_at")},
  };
}

// A JSON number is taken as it is. A string must, once trimmed, parse in full as a finite double:
// " 42.5 " gives 42.5, while "12abc", "inf" or an empty string give nullopt, because strtod must
// consume every character and the result must be finite.
std::optional<double> epoch_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = trim(value.get<std::string>());
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

}  // namespace tav
