/*
 * Builds a diagnostic package in two steps. plan() on the UI thread lists the log files and JSON
 * texts the package should hold. start() then writes it on a detached thread and posts finished()
 * back to the loop. running_ keeps a second export from starting until finished() clears it, and
 * alive_ drops that post when the exporter is gone. diagnostics_summary reduces the records to
 * counts, so the package carries totals instead of the records themselves.
 */
#include "desk/app/diagnostics_export.h"

#include <algorithm>
#include <thread>

#include "common/crash_report.h"
#include "common/diagnostics_log.h"
#include "common/error_text.h"
#include "common/local_time.h"
#include "common/paths.h"
#include "common/system_info.h"
#include "common/thread_name.h"
#include "common/truthy.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/extension_links.h"
#include "desk/automation/job_store.h"
#include "desk/automation/site_profile.h"
#include "desk/core/config.h"
#include "desk/core/data_root.h"
#include "desk/projects/project_store.h"
#include "desk/videos/video_library.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void add_file(DiagnosticBundle& bundle, const std::string& name, const fs::path& source, bool binary = false) {
  // Files that are missing or not regular are left out without notice.
  if (is_file(source)) bundle.items.push_back(BundleItem{name, source, {}, binary});
}

void add_text(DiagnosticBundle& bundle, const std::string& name, const Json& value) {
  // Printed with two-space indentation; invalid UTF-8 is replaced instead of throwing.
  bundle.items.push_back(BundleItem{name, {}, value.dump(2, ' ', false, Json::error_handler_t::replace), false});
}

std::string extension_version(const fs::path& resource_dir) {
  const Json manifest = read_json(resource_dir / "bundled_extension" / "manifest.json", Json::object());
  return text_or_empty(member(manifest, "version"));
}

void count(Json& tally, const std::string& key) {
  // Empty values count under "(none)". For example, statuses "", "ok" and "ok" give
  // {"(none)":1,"ok":2}.
  const std::string name = key.empty() ? "(none)" : key;
  tally[name] = tally.contains(name) ? tally[name].get<long long>() + 1 : 1;
}

}  // namespace

Json diagnostics_summary(const Json& accounts_view, const Json& projects, const Json& jobs, const Json& videos) {
  Json accounts = Json::object();
  accounts["total"] = accounts_view.size();
  Json by_status = Json::object();
  for (const Json& account : accounts_view) count(by_status, text_or_empty(member(account, "status")));
  accounts["by_status"] = std::move(by_status);

  Json job_counts = Json::object();
  job_counts["total"] = jobs.size();
  Json job_status = Json::object();
  for (const Json& job : jobs) count(job_status, text_or_empty(member(job, "status")));
  job_counts["by_status"] = std::move(job_status);

  long long saved = 0;
  long long watermark_free = 0;
  long long linked = 0;
  Json mapping = Json::object();
  for (const Json& video : videos) {
    // saved_at counts when truthy, whatever its type; the unsaved figure is simply total minus
    // saved.
    if (truthy(member(video, "saved_at"))) ++saved;
    if (boolean_value(member(video, "watermark_free"), false)) ++watermark_free;
    if (!text_or_empty(member(video, "job_id")).empty()) ++linked;
    // Videos without mapping_status stay out of by_mapping_status, so its counts may add up to
    // less than the total.
    if (video.contains("mapping_status")) count(mapping, text_or_empty(member(video, "mapping_status")));
  }
  Json video_counts = Json::object();
  video_counts["total"] = videos.size();
  video_counts["saved"] = saved;
  video_counts["unsaved"] = static_cast<long long>(videos.size()) - saved;
  video_counts["watermark_free"] = watermark_free;
  video_counts["linked_to_job"] = linked;
  video_counts["by_mapping_status"] = std::move(mapping);

  Json out = Json::object();
  out["accounts"] = std::move(accounts);
  out["projects"] = Json{{"total", projects.size()}};
  out["jobs"] = std::move(job_counts);
  out["videos"] = std::move(video_counts);
  return out;
}

DiagnosticBundle DiagnosticsExport::plan(const std::string& qt_version) const {
  DiagnosticBundle bundle;
  const std::string now = ctx_.clock.local_time_text();
  bundle.file_name = diagnostic_bundle_file_name(now);
  bundle.secrets = {ctx_.state.control_token, ctx_.state.automation_key};

  const fs::path logs = ctx_.state.data_root / LOGS_FOLDER_NAME;
  const std::string today = ctx_.clock.today();
  // Walks from the oldest of the last DIAGNOSTICS_EXPORT_DAYS days up to today; with 3 days, back
  // runs 2, 1, 0. A date that cannot be computed is skipped.
  for (int back = DIAGNOSTICS_EXPORT_DAYS - 1; back >= 0; --back) {
    const std::string date = date_days_before(today, back);
    if (date.empty()) continue;
    for (const char* program : {"", DESK_DIAGNOSTICS_NAME, BRIDGE_DIAGNOSTICS_NAME, UPDATER_DIAGNOSTICS_NAME}) {
      // The empty program name stands for the plain daily log, named date + ".log".
      const std::string file = *program ? diagnostics_file_name(program, date) : date + ".log";
      add_file(bundle, "logs/" + file, logs / u8_path(file));
    }
  }
  std::vector<fs::path> crashes;
  std::error_code ec;
  // A missing crash folder ends the loop at once through ec instead of throwing.
  for (fs::directory_iterator it(logs / CRASHES_FOLDER_NAME, ec), end; !ec && it != end; it.increment(ec)) {
    if (path_text(it->path().filename()).rfind("crash-", 0) == 0) crashes.push_back(it->path());
  }
  // Sorted by path, so crash files are added in name order; ".dmp" files are marked binary.
  std::sort(crashes.begin(), crashes.end());
  for (const fs::path& crash : crashes) {
    add_file(bundle, "logs/crashes/" + path_text(crash.filename()), crash, crash.extension() == ".dmp");
  }

  const fs::path& home = ctx_.config.settings_home;
  for (const char* name : {SETTINGS_FILE_NAME, SITE_PROFILE_FILE_NAME, "update-error.txt"}) {
    add_file(bundle, std::string("settings/") + name, home / name);
  }
  add_file(bundle, "data/scheduler_settings.json", ctx_.data.scheduler_file());

  add_text(bundle, "site_profile_in_force.json", site_profile_.view());
  Json checks = Json::array();
  // One entry per account, pairing it with its extension link's text and page check.
  for (const Json& account : accounts_.records()) {
    const std::string id = text_or_empty(member(account, "id"));
    const Json view = links_.view(id);
    checks.push_back(Json{{"account_id", id},
                          {"account_name", member(account, "name")},
                          {"extension", member(view, "text")},
                          {"page_check", member(view, "page_check")}});
  }
  add_text(bundle, "page_checks.json", checks);

  Json summary = Json::object();
  summary["exported_at"] = now;
  summary["versions"] = Json{{"desk", APP_VERSION},
                             {"extension", extension_version(ctx_.config.resource_dir)},
                             {"qt", qt_version},
                             {"system", system_description()}};
  summary["data_root"] = path_text(ctx_.state.data_root);
  summary["counts"] =
      diagnostics_summary(accounts_.control_records(), projects_.records(), jobs_.records(), videos_.records());
  add_text(bundle, "summary.json", summary);
  return bundle;
}

bool DiagnosticsExport::start(DiagnosticBundle bundle, const fs::path& folder) {
  // Only one export runs at a time: a second call while one is running returns false and starts
  // nothing.
  if (running_) return false;
  running_ = true;
  const fs::path target = folder / u8_path(bundle.file_name);
  ctx_.set_status("正在导出诊断包……");
  std::weak_ptr<bool> alive = alive_;
  // The worker uses only these references, the bundle and the target. this is touched only in the
  // lambda posted back to the loop, after the alive check.
  Diagnostics& diagnostics = ctx_.diag();
  EventLoop& loop = ctx_.loop;
  std::thread([this, alive, bundle = std::move(bundle), target, &diagnostics, &loop] {
    set_current_thread_name("tavrine-export");
    std::string failure;
    try {
      diagnostics.flush();  // today's lines, up to this moment, belong in the package
      write_diagnostic_bundle(bundle, target, diagnostics);
    } catch (const std::exception& e) {
      diagnostics.caught("diagnostics package: writing " + path_text(target), e, DiagnosticLevel::error);
      // Only the user-facing text crosses back; an empty failure means success.
      failure = user_failure_text(e);
    }
    loop.post([this, alive, target, failure] {
      if (!alive.expired()) finished(target, failure);
    });
  }).detach();
  return true;
}

void DiagnosticsExport::finished(const fs::path& target, const std::string& failure) {
  // Cleared on the UI thread, so a new export can start only after this result is shown.
  running_ = false;
  if (failure.empty()) {
    ctx_.set_status("诊断包已保存：" + path_text(target));
    ctx_.listener.show_message(EXPORT_DIAGNOSTICS_TITLE, "诊断包已保存：\n" + path_text(target), MessageKind::info);
  } else {
    ctx_.set_status("诊断包导出失败：" + failure);
    ctx_.listener.show_message(EXPORT_DIAGNOSTICS_TITLE, "诊断包导出失败：" + failure + "\n没有留下不完整的文件。",
                               MessageKind::error);
  }
}

}  // namespace tav
