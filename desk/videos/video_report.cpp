/*
 * Reads a report body into a VideoReport under loose rules and writes one back as an object with
 * the same member names, so that printing a report and rereading it gives an equal report. Most
 * text members are trimmed. The title falls back from title to topic_title to the default, and
 * source keeps its default when blank. recordable decides whether the report names an account and
 * an http or https address.
 */
#include "desk/videos/video_report.h"

#include "common/text.h"
#include "common/truthy.h"

namespace tav {

namespace {

// A given text member, read the way a null reads: as nothing.
std::string given_text(const Json& value) { return value.is_null() ? std::string() : value_text(value); }

// An empty result lets the caller keep a member's default, as title and source do.
std::string trimmed_truthy(const Json& body, const char* key) { return trim(truthy_text(member(body, key))); }

}  // namespace

bool VideoReport::recordable() const {
  return !account_id.empty() && (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0);
}

VideoReport parse_video_report(const Json& body) {
  VideoReport report;
  if (!body.is_object()) return report;
  report.account_id = given_text(member(body, "account_id"));
  // Trimming first means leading spaces do not defeat the scheme test in recordable.
  report.url = trim(given_text(member(body, "url")));
  report.job_id = truthy_text(member(body, "job_id"));
  report.poster_url = trimmed_truthy(body, "poster_url");
  std::string title = trimmed_truthy(body, "title");
  // A title of only spaces trims to empty, so topic_title is tried next.
  if (title.empty()) title = trimmed_truthy(body, "topic_title");
  // When both are empty, DEFAULT_VIDEO_TITLE from the member initializer stays.
  if (!title.empty()) report.title = std::move(title);
  report.vid = truthy_text(member(body, "vid"));
  std::string source = trimmed_truthy(body, "source");
  if (!source.empty()) report.source = std::move(source);
  report.watermark_free = boolean_value(member(body, "watermark_free"), false);
  // source_order is kept as the raw JSON value, with no checks.
  report.source_order = member(body, "source_order");
  return report;
}

// Every member is written, empty ones included. The default title and source are written out as
// text, so reading the object back gives the same non-empty values.
Json video_report_json(const VideoReport& report) {
  Json out = Json::object();
  out["account_id"] = report.account_id;
  out["url"] = report.url;
  out["job_id"] = report.job_id;
  out["poster_url"] = report.poster_url;
  out["title"] = report.title;
  out["vid"] = report.vid;
  out["source"] = report.source;
  out["watermark_free"] = report.watermark_free;
  out["source_order"] = report.source_order;
  return out;
}

}  // namespace tav
