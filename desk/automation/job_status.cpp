/*
 * Maps each JobStatus to its stored text through one table that is searched in both directions,
 * and sorts statuses into the sets the automation asks about. A record's status goes through
 * parse_job_status, so unknown texts and non-string values become JobStatus::unknown, which
 * belongs to none of the sets. Writing unknown stores an empty text, because the table has no
 * entry for it.
 */
#include "desk/automation/job_status.h"

#include <array>
#include <utility>

namespace tav {

namespace {

// Holds all eleven statuses except unknown; a status missing from this table would read back as
// unknown and be written as empty text.
constexpr std::array<std::pair<JobStatus, std::string_view>, 11> kTexts = {{
    {JobStatus::preview, "preview"},
    {JobStatus::queued, "queued"},
    {JobStatus::launching, "launching"},
    {JobStatus::preparing, "preparing"},
    {JobStatus::ready, "ready"},
    {JobStatus::uploading, "uploading"},
    {JobStatus::submitted, "submitted"},
    {JobStatus::generating, "generating"},
    {JobStatus::error, "error"},
    {JobStatus::needs_login, "needs_login"},
    {JobStatus::paused, "paused"},
}};

}  // namespace

std::string_view job_status_text(JobStatus status) {
  for (const auto& [value, text] : kTexts) {
    if (value == status) return text;
  }
  return {};
}

// The match is exact and case-sensitive, so "Queued" parses as unknown.
JobStatus parse_job_status(std::string_view text) {
  for (const auto& [value, known] : kTexts) {
    if (known == text) return value;
  }
  return JobStatus::unknown;
}

JobStatus job_status(const Json& job) {
  const Json& value = member(job, "status");
  return value.is_string() ? parse_job_status(value.get_ref<const std::string&>()) : JobStatus::unknown;
}

void set_job_status(Json& job, JobStatus status) { job["status"] = std::string(job_status_text(status)); }

// queued and paused are left out: a job that is waiting or stopped does not hold its account.
bool is_in_flight(JobStatus status) {
  switch (status) {
    case JobStatus::ready:
    case JobStatus::launching:
    case JobStatus::preparing:
    case JobStatus::submitted:
    case JobStatus::uploading:
    case JobStatus::generating:
      return true;
    default:
      return false;
  }
}

// Differs from is_in_flight by including queued and leaving out submitted and generating, which
// come after the click on generate.
bool is_feeding(JobStatus status) {
  switch (status) {
    case JobStatus::ready:
    case JobStatus::queued:
    case JobStatus::launching:
    case JobStatus::preparing:
    case JobStatus::uploading:
      return true;
    default:
      return false;
  }
}

// In effect launching, preparing, ready and uploading.
bool is_interrupted_by_restart(JobStatus status) { return is_feeding(status) && status != JobStatus::queued; }

// error and needs_login may be reported, while queued, launching and generating may not.
bool is_reportable(JobStatus status) {
  switch (status) {
    case JobStatus::error:
    case JobStatus::ready:
    case JobStatus::preparing:
    case JobStatus::submitted:
    case JobStatus::uploading:
    case JobStatus::needs_login:
      return true;
    default:
      return false;
  }
}

bool is_feed_step(JobStatus status) {
  switch (status) {
    case JobStatus::preparing:
    case JobStatus::uploading:
    case JobStatus::ready:
    case JobStatus::submitted:
      return true;
    default:
      return false;
  }
}

// Adds generating to the feed steps, so the extension keeps working on a confirmed job but not on
// a queued, launching or paused one.
bool extension_may_go_on(JobStatus status) { return is_feed_step(status) || status == JobStatus::generating; }

}  // namespace tav
