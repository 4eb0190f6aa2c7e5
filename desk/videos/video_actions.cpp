/*
 * Implements the video library's control actions. filtered_videos turns the payload's account
 * selector, today, saved, video_ids and limit members into filters, applies them in list order,
 * and stops at the limit. list_videos reduces the kept records to text fields.
 * save_videos_from_control registers a save job and hands the library one target file per kept
 * record. register_video_actions captures the library and the registry by reference, so both must
 * outlive the table's use of these actions.
 */
#include "desk/videos/video_actions.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/truthy.h"
#include "desk/accounts/account_actions.h"
#include "desk/accounts/account_registry.h"
#include "desk/automation/job_rules.h"
#include "desk/core/action_table.h"
#include "desk/core/user_error.h"
#include "desk/videos/video_library.h"
#include "desk/videos/video_names.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

constexpr long long kDefaultLimit = 100;
constexpr long long kMaxLimit = 500;

long long limit_of(const Json& payload) {
  const Json& value = member(payload, "limit");
  // Absent, null, the number 0 and an empty text all mean "the default".
  if (!truthy(value)) return kDefaultLimit;
  // A value that does not read as an integer falls back to 100. The rest is clamped to 1..500, so
  // -5 gives 1 and 900 gives 500.
  const long long limit = loose_int(value).value_or(kDefaultLimit);
  return std::clamp(limit, 1LL, kMaxLimit);
}

std::string text_member(const Json& record, const char* key) {
  const Json& value = member(record, key);
  // A null member becomes an empty text rather than going through value_text.
  return value.is_null() ? std::string() : value_text(value);
}

}  // namespace

Json filtered_videos(const Json& videos, const AccountRegistry& accounts, const Clock& clock, const Json& payload) {
  std::optional<std::string> account_id;
  if (const std::string selector = trim(text_or_empty(account_selector(payload))); !selector.empty()) {
    // Records are matched by the id the registry gives for the selector, not by the selector text
    // itself.
    account_id = text_or_empty(member(accounts.find_account(selector), "id"));
  }
  const bool today_only = boolean_value(member(payload, "today"), false);
  const std::string today = clock.today();
  std::optional<bool> saved;
  // The saved filter applies only when the member is present. Present but false keeps only records
  // without a saved_at text.
  if (payload.is_object() && payload.contains("saved")) saved = boolean_value(payload["saved"], false);
  std::optional<std::set<std::string>> ids;
  // An empty video_ids list means no id filter, not "match nothing".
  if (const Json& list = member(payload, "video_ids"); list.is_array() && !list.empty()) {
    ids.emplace();
    for (const auto& item : list) ids->insert(value_text(item));
  }
  const auto limit = static_cast<std::size_t>(limit_of(payload));

  Json kept = Json::array();
  if (!videos.is_array()) return kept;
  for (const auto& record : videos) {
    // The limit counts kept records, so records further down the list can still fill it after
    // earlier ones are skipped.
    if (kept.size() >= limit) break;
    if (account_id && text_or_empty(member(record, "account_id")) != *account_id) continue;
    // today compares by prefix: a record is kept only if its created_at text starts with the
    // clock's today text.
    if (today_only && text_or_empty(member(record, "created_at")).rfind(today, 0) != 0) continue;
    if (saved && (!truthy_text(member(record, "saved_at")).empty()) != *saved) continue;
    if (ids && ids->count(value_text(member(record, "id"))) == 0) continue;
    kept.push_back(record);
  }
  return kept;
}

Json list_videos(const Json& videos, const AccountRegistry& accounts, const Clock& clock, const Json& payload) {
  const Json records = filtered_videos(videos, accounts, clock, payload);
  Json items = Json::array();
  for (const auto& record : records) {
    Json item = Json::object();
    for (const char* key : {"id", "account_id", "account_name", "title", "created_at", "saved_at", "url"}) {
      item[key] = text_member(record, key);
    }
    items.push_back(std::move(item));
  }
  Json result = Json::object();
  result["count"] = items.size();
  result["videos"] = std::move(items);
  return result;
}

Json save_videos_from_control(VideoLibrary& library, const AccountRegistry& accounts, const Json& payload) {
  Context& ctx = library.context();
  const std::string text = trim(truthy_text(member(payload, "output_dir")));
  if (text.empty()) throw UserError("必须提供 output_dir 保存目录");
  const fs::path output_dir = fs::absolute(expand_user(u8_path(text)));
  std::error_code ec;
  // A path that exists but is not a folder is refused. A path that does not exist yet is accepted.
  if (fs::exists(output_dir, ec) && !fs::is_directory(output_dir, ec)) throw UserError("output_dir 不是文件夹");
  const Json records = filtered_videos(library.records(), accounts, ctx.clock, payload);
  if (records.empty()) throw UserError("没有找到符合条件的视频");

  // The id joins the clock's whole seconds with random_hex(3), so two saves started in the same
  // second still get different ids.
  const std::string id =
      "save_" + std::to_string(static_cast<long long>(std::floor(ctx.clock.now()))) + "_" + random_hex(3);
  Json job = Json::object();
  job["id"] = id;
  job["status"] = "running";
  job["total"] = records.size();
  job["success"] = 0;
  job["failed"] = 0;
  job["output_dir"] = path_text(output_dir);
  job["started_at"] = ctx.clock.local_time_text();
  library.add_save_job(id, job);

  std::vector<SavePair> pairs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // File names are numbered from 1 in filter order, so the first kept record gets index 1.
    pairs.emplace_back(records[i], output_dir / u8_path(safe_video_name(records[i], static_cast<long long>(i) + 1)));
  }
  ctx.set_status("Codex 正在保存 " + std::to_string(pairs.size()) + " 个视频……");
  library.start_free_download(std::move(pairs), id);
  // The returned job is the copy built here, as first registered; later progress is not in it.
  return Json{{"job", job}};
}

void register_video_actions(ActionTable& table, VideoLibrary& library, const AccountRegistry& accounts) {
  table.add("list_videos", [&library, &accounts](const Json& payload) {
    return list_videos(library.records(), accounts, library.context().clock, payload);
  });
  table.add("save_videos", [&library, &accounts](const Json& payload) {
    return save_videos_from_control(library, accounts, payload);
  });
  // "继续下载" of a job whose ordered download was interrupted or paused.
  table.add("continue_job_download", [&library](const Json& payload) {
    const std::string job_id = trim(text_member(payload, "job_id"));
    if (job_id.empty()) throw UserError("缺少 job_id");
    // The job that continue_job_download returns is passed through project_job_record before it is
    // sent back.
    return Json{{"job", project_job_record(library.continue_job_download(job_id))}};
  });
}

}  // namespace tav
