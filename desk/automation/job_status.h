#pragma once
// The statuses of a project job: one vocabulary with its stored texts. Records keep the text
// (project_jobs.json and the extension's reports are unchanged); code compares these values.
#include <string_view>

#include "common/json_store.h"

namespace tav {

enum class JobStatus {
  preview,    // a dry run's job; never handed out
  queued,     // waits for its account
  launching,  // its browser is being started
  preparing,  // the extension took it
  ready,      // prompt and assets are in; auto_submit decides what follows
  uploading,
  submitted,   // "generate" was clicked; the site must confirm within the deadline
  generating,  // the site confirmed
  error,
  needs_login,
  paused,   // stopped by the user or by a restart
  unknown,  // any other stored text (kept as it is)
};

std::string_view job_status_text(JobStatus status);
// The status a text names; JobStatus::unknown for any other text.
JobStatus parse_job_status(std::string_view text);

// The status of a record: the text of its "status" member, anything else is unknown.
JobStatus job_status(const Json& job);
void set_job_status(Json& job, JobStatus status);

// Its account is busy (unless the job has all its videos).
bool is_in_flight(JobStatus status);
// Being fed to the site: a stop pauses these, and a project with one cannot be deleted.
bool is_feeding(JobStatus status);
// What a restart interrupts: feeding but not merely queued.
bool is_interrupted_by_restart(JobStatus status);
// What the extension may report through automation_status.
bool is_reportable(JobStatus status);
// A step of feeding the site, up to the click on generate: what a report must never bring back
// to a job the user stopped.
bool is_feed_step(JobStatus status);
// The extension goes on with a job in this status (the `feed` of a status reply).
bool extension_may_go_on(JobStatus status);

}  // namespace tav
