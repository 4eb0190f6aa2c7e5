/*
 * Holds the video records in memory as one JSON array, newest first. It merges incoming reports
 * into that array, numbers each job's records against the job's slot list, and drives ordered and
 * free downloads on background threads. record_video updates the array along with a lookup index
 * and counts kept beside it, then calls finalize_job_videos, which either waits, pauses or starts
 * a download from a copied snapshot. The threads report back through the shared hub into
 * job_download_step and finish_job_video_download, or into free_save_step and
 * finish_download_records. Changes set videos_dirty_ and reach videos.json through flush, which
 * schedule_flush posts through the hub at most once at a time.
 */
#include "desk/videos/video_library.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "common/truthy.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/automation/job_store.h"
#include "desk/core/data_root.h"
#include "desk/videos/download_hub.h"
#include "desk/videos/job_video_files.h"
#include "desk/videos/video_downloads.h"
#include "desk/videos/video_list.h"
#include "desk/videos/video_names.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// These texts are stored as job download states and compared later, so changing one changes which
// stored states are recognized.
const char* const kWaitingPrefix = "等待视频 ";
const char* const kDownloading = "下载中";
const char* const kCompleted = "已完成";
const char* const kPausedPrefix = "已暂停：";

// Gives forward-slash UTF-8 text, so index entries read the same on every platform.
std::string generic_text(const fs::path& path) {
  const auto u8 = path.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

VideoLibrary::VideoLibrary(Context& ctx, const AccountRegistry& accounts, JobStore& jobs)
    : ctx_(ctx), accounts_(accounts), jobs_(jobs), hub_(std::make_shared<DownloadHub>(ctx, *this)) {}

// The hub is closed before the final save. A failing save is only logged, since the destructor
// must not throw.
VideoLibrary::~VideoLibrary() {
  hub_->close();
  try {
    flush();
  } catch (const std::exception& e) {
    ctx_.diag().caught("video library: last save at exit", e, DiagnosticLevel::error);
  } catch (...) {
    ctx_.diag().caught_unknown("video library: last save at exit");
  }
}

// Anything other than an array becomes an empty list, and both caches are rebuilt to match what
// was loaded.
void VideoLibrary::load() {
  Json records = read_json(ctx_.data.videos_file(), Json::array());
  records_ = records.is_array() ? std::move(records) : Json::array();
  counts_.rebuild(records_);
  counts_stale_ = false;
  index_.rebuild(records_);
  index_stale_ = false;
}

// Linear scan by id; record_video finds records through index_ by account and address instead.
const Json* VideoLibrary::find_video(const std::string& id) const {
  for (const auto& record : records_) {
    const Json& value = member(record, "id");
    if (value.is_string() && value.get_ref<const std::string&>() == id) return &record;
  }
  return nullptr;
}

// Reuses the const search; the record lives in records_, which this non-const method may change.
Json* VideoLibrary::find_mutable(const std::string& id) {
  return const_cast<Json*>(static_cast<const VideoLibrary*>(this)->find_video(id));
}

const Json* VideoLibrary::find_job(const std::string& id) const { return jobs_.find(id); }

// Rebuilds the counts before answering whenever counts_stale_ is set.
const VideoRecordCounts& VideoLibrary::counts() const {
  if (counts_stale_) {
    counts_.rebuild(records_);
    counts_stale_ = false;
  }
  return counts_;
}

// Only a date of the exact length the counts are keyed by is answered from the cache; any other
// text scans every record.
long long VideoLibrary::videos_created_on(const std::string& date, const std::optional<std::string>& account_id) const {
  if (date.size() != VideoRecordCounts::DATE_LENGTH) return VideoRecordCounts::scan(records_, date, account_id);
  return counts().count(date, account_id);
}

// Tells counts_ whether the record went from unsaved to saved or back; e.g. an empty saved_at
// written over a set one counts one fewer saved record.
void VideoLibrary::set_saved_at(Json& record, const std::string& saved_at) {
  const bool was = truthy(member(record, "saved_at"));
  record["saved_at"] = saved_at;
  counts_.saved_changed(was, !saved_at.empty());
}

// Writes straight to disk rather than through schedule_flush, and leaves videos_dirty_ as it was.
void VideoLibrary::account_renamed(const std::string& account_id, const std::string& name) {
  for (auto& video : records_) {
    if (video.is_object() && text_or_empty(member(video, "account_id")) == account_id) video["account_name"] = name;
  }
  write_json(ctx_.data.videos_file(), records_);
}

void VideoLibrary::record_video(const VideoReport& report) {
  // Reports that are not recordable, or whose account is unknown, are dropped without any status.
  if (!report.recordable()) return;
  const std::string& account_id = report.account_id;
  const std::string& url = report.url;

  const Json* account = accounts_.find_by_id(account_id);
  if (!account) return;
  std::string account_name = truthy_text(member(*account, "name"));
  if (account_name.empty()) account_name = "未命名账号";

  const Json* job = nullptr;
  const std::string& job_id = report.job_id;
  // The job is used only when it belongs to the report's account; otherwise the record is kept
  // without a job.
  if (!job_id.empty()) {
    const Json* found = find_job(job_id);
    if (found && text_or_empty(member(*found, "account_id")) == account_id) job = found;
  }

  Json& videos = records_;
  // A damaged array is replaced, and both caches are reset to match the empty one.
  if (!videos.is_array()) {
    videos = Json::array();
    counts_.clear();
    counts_stale_ = false;
    index_.clear();
    index_stale_ = false;
  }
  if (index_stale_) {
    index_.rebuild(videos);
    index_stale_ = false;
  }
  Json* record = nullptr;
  // A record with the same account and address is updated in place, so replaying a journal report
  // does not duplicate it.
  if (const auto position = index_.find(account_id, url)) record = &videos[*position];
  Json fresh = Json::object();
  const bool is_new = record == nullptr;
  if (is_new) {
    // A new id is the clock's time in whole milliseconds plus random hex; e.g. now() =
    // 1700000000.1234 s gives "video_1700000000123_" followed by the hex.
    const auto epoch_ms = static_cast<long long>(std::floor(ctx_.clock.now() * 1000.0));
    fresh["id"] = "video_" + std::to_string(epoch_ms) + "_" + random_hex(3);
    fresh["account_id"] = account_id;
    fresh["created_at"] = ctx_.clock.local_time_text();
    record = &fresh;
  }
  Json& r = *record;
  r["account_name"] = account_name;
  r["url"] = url;
  r["poster_url"] = report.poster_url;
  r["title"] = cut_code_points(report.title, 180);
  r["vid"] = report.vid;
  r["source"] = report.source;
  r["watermark_free"] = report.watermark_free;
  r["source_order"] = report.source_order;

  if (job) {
    // A record keeps its place in the arrival order of the job it already belongs to; joining
    // a job (again or for the first time) makes it that job's newest arrival.
    const std::string previous_job = text_or_empty(member(r, "job_id"));
    // A record that stays in its job keeps its sequence. One joining a job counts the job's other
    // records plus one; e.g. two others already in the job give sequence 3.
    long long sequence = int_value(member(r, "capture_sequence"), 0);
    if (previous_job != job_id) {
      sequence = 1;
      for (const auto& other : videos) {
        if (&other != record && text_or_empty(member(other, "job_id")) == job_id) ++sequence;
      }
    }
    r["job_id"] = job_id;
    for (const char* key : {"batch_id", "project_id", "project_name", "group"}) r[key] = truthy_text(member(*job, key));
    r["capture_sequence"] = sequence;
  }

  // New records go to the front, and the oldest fall off the back once MAX_VIDEOS is exceeded. The
  // index and counts are told of each change, so neither needs a rebuild.
  if (is_new) {
    counts_.add(fresh);
    index_.inserted_at_front(fresh);
    videos.insert(videos.begin(), std::move(fresh));
    while (videos.size() > MAX_VIDEOS) {
      counts_.remove(videos.back());
      index_.removed_last(videos.back(), videos.size() - 1);
      videos.erase(videos.end() - 1);
    }
  }
  videos_dirty_ = true;
  // Runs after the record is in the array, so the new record is counted and numbered.
  if (job) finalize_job_videos(*job);
  schedule_flush();
  ctx_.set_status("已记录 " + account_name + " 的新视频");
  if (job && on_job_video_) on_job_video_(job_id);
}

// The records come sorted into slot order. Non-object slots become one shared empty object, so
// slot i still lines up with record i. The pointers point into records_ and the job, so any change
// to either makes them invalid.
VideoLibrary::JobVideos VideoLibrary::job_videos(const Json& job) {
  JobVideos found;
  const std::string job_id = text_or_empty(member(job, "id"));
  if (!job_id.empty()) {
    for (auto& record : records_) {
      const Json& link = member(record, "job_id");
      if (link.is_string() && link.get_ref<const std::string&>() == job_id) found.records.push_back(&record);
    }
  }
  sort_by_slot_order(found.records);
  static const Json kEmptySlot = Json::object();
  if (const Json& list = member(job, "video_slots"); list.is_array()) {
    for (const auto& slot : list) found.slot_list.push_back(slot.is_object() ? &slot : &kEmptySlot);
  }
  return found;
}

// The i-th record takes the i-th slot's numbering, and records past the slot count are only marked
// as surplus. A slot without global_segment or label falls back to its 1-based position; e.g. the
// third record becomes global segment 3, labelled 视频3.
void VideoLibrary::number_job_videos(const Json& job, const JobVideos& videos) {
  const std::string group = truthy_text(member(job, "group"));
  for (std::size_t i = 0; i < videos.records.size(); ++i) {
    Json& record = *videos.records[i];
    if (i >= videos.slot_list.size()) {
      record["mapping_status"] = "超出调用清单数量";
      continue;
    }
    const Json& slot = *videos.slot_list[i];
    const long long position = static_cast<long long>(i) + 1;
    long long global = int_value(member(slot, "global_segment"), 0);
    if (global == 0) global = position;
    std::string label = truthy_text(member(slot, "label"));
    if (label.empty()) label = "视频" + std::to_string(position);
    record["episode"] = int_value(member(slot, "episode"), 0);
    record["episode_segment"] = int_value(member(slot, "episode_segment"), 0);
    record["global_segment"] = global;
    record["segment_label"] = label;
    record["scene"] = truthy_text(member(slot, "scene"));
    record["mapping_status"] = "已按清单编号";
    record["title"] = group + " · " + label;
  }
  if (!videos.records.empty()) videos_dirty_ = true;
}

void VideoLibrary::finalize_job_videos(const Json& job) {
  const std::string job_id = text_or_empty(member(job, "id"));
  {
    // Writing the job can move its members: the slots are looked at again afterwards.
    const JobVideos counted = job_videos(job);
    const std::size_t records = counted.records.size();
    // Records are counted only up to the slot count; e.g. 5 records for 4 slots count 4. Without
    // slots every record counts.
    const std::size_t captured = counted.slot_list.empty() ? records : std::min(records, counted.slot_list.size());
    jobs_.set_captured_videos(job_id, static_cast<long long>(captured));
  }
  schedule_flush();

  // A running download works from the numbering it started with, and the records keep showing
  // it; the numbering of what arrived meanwhile is applied when the download ends.
  if (job_downloading(job_id)) {
    renumber_after_download_.insert(job_id);
    return;
  }
  const JobVideos videos = job_videos(job);
  const std::vector<Json*>& records = videos.records;
  const std::vector<const Json*>& slots = videos.slot_list;
  number_job_videos(job, videos);

  // Without slots, the expected count comes from segment_count. With fewer records than slots it
  // is the slot count; e.g. 2 records for 4 slots show 等待视频 2/4.
  if (slots.empty() || records.size() < slots.size()) {
    const long long expected =
        slots.empty() ? int_value(member(job, "segment_count"), 0) : static_cast<long long>(slots.size());
    jobs_.set_download_state(job_id, kWaitingPrefix + std::to_string(records.size()) + "/" + std::to_string(expected));
    return;
  }
  // Only the first slots.size() records are downloaded, and every one must be marked
  // watermark_free before anything starts automatically.
  std::vector<const Json*> selected;
  bool all_confirmed = true;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    selected.push_back(records[i]);
    if (!boolean_value(member(*records[i], "watermark_free"), false)) all_confirmed = false;
  }
  if (!all_confirmed) {
    jobs_.set_download_state(job_id, "已暂停：存在未确认的无水印地址",
                             std::string("视频已到齐，但存在未确认的无水印地址，没有自动下载"));
    return;
  }
  const std::string status = text_or_empty(member(job, "download_status"));
  // An automatic download starts at most once. A job already downloading is left alone, and a
  // completed one only has its files moved to match the new numbering.
  if (boolean_value(member(job, "auto_download"), false)) {
    if (status != kDownloading && status != kCompleted) {
      jobs_.set_download_state(job_id, kDownloading);
      start_job_download(job, selected);
    } else if (status == kCompleted) {
      // A report after the download moved saved videos to other slots: their files follow.
      const SettledFiles settled = settle_job_files(job, true);
      if (settled.changed && !settled.fetching) write_job_index(job, settled.files);
    }
  } else {
    jobs_.set_download_state(job_id, "已编号，等待手动下载");
  }
}

// The snapshot is taken here on the UI thread, and the detached thread owns its own copy and a
// share of the hub. downloading_ and job_progress_ mark the job busy until
// finish_job_video_download erases them.
void VideoLibrary::start_job_download(const Json& job, const std::vector<const Json*>& videos, bool keep_saved) {
  JobDownloadSnapshot snapshot = job_download_snapshot(job, videos, keep_saved);
  const std::string job_id = snapshot.job_id;
  downloading_.insert(job_id);
  job_progress_[job_id] = {0, static_cast<long long>(snapshot.videos.size())};
  RequestSetup setup;
  setup.referer = site_settings_from(ctx_.state.settings).domestic_url;
  setup.timeout = settings_.job_timeout;
  setup.retry_delay = settings_.job_retry_delay;
  std::thread([hub = hub_, snapshot = std::move(snapshot), setup] {
    set_current_thread_name("tavrine-download-" + snapshot.job_id);
    download_job_videos(hub, snapshot, setup);
  }).detach();
}

// Applies the saved paths first. On success it renumbers and settles the files; if settling starts
// a new download for some slots, it returns early and that download's own finish completes the
// job.
void VideoLibrary::finish_job_video_download(const std::string& job_id, const std::vector<SavedVideo>& saved,
                                              const std::string& failure) {
  downloading_.erase(job_id);
  job_progress_.erase(job_id);
  for (const auto& item : saved) {
    if (Json* record = find_mutable(item.record_id)) {
      set_saved_at(*record, item.saved_at);
      (*record)["saved_path"] = item.saved_path;
      videos_dirty_ = true;
    }
  }
  // The pending renumber is taken here. On success, numbering is applied again just below anyway.
  const bool renumber = renumber_after_download_.erase(job_id) != 0;
  // Reports that came during the download may have moved videos to other slots: the files
  // follow the numbering before the group counts as saved.
  std::vector<SavedVideo> files = saved;
  if (const Json* job = find_job(job_id); job && failure.empty()) {
    number_job_videos(*job, job_videos(*job));
    SettledFiles settled = settle_job_files(*job, false);
    if (settled.fetching) {
      flush();
      return;
    }
    if (!settled.files.empty()) files = std::move(settled.files);
  }
  const std::string message =
      failure.empty() ? "无水印视频顺序下载完成，共 " + std::to_string(files.size()) + " 个" : failure;
  // When finish_download returns false, the status and the job index are skipped, but the records
  // are still saved.
  if (!jobs_.finish_download(job_id, failure.empty() ? std::string(kCompleted) : kPausedPrefix + failure, message)) {
    // The saved state of the files still reaches the disk.
    flush();
    return;
  }
  videos_dirty_ = true;
  ctx_.set_status(message);
  if (failure.empty()) write_job_index(*find_job(job_id), files);
  // Reports that came during the download are numbered now; the files stay as they are, and
  // the download state stays the one this download ended with.
  if (renumber) {
    const Json& job = *find_job(job_id);
    number_job_videos(job, job_videos(job));
  }
  flush();
}

// With only_after_moves, nothing happens unless the plan moves or displaces a file. Displaced
// records lose their saved state and moved ones get their new path. The selected records named in
// plan.fetch start a fresh ordered download of just those slots, which sets fetching and returns
// no file list.
VideoLibrary::SettledFiles VideoLibrary::settle_job_files(const Json& job, bool only_after_moves) {
  SettledFiles settled;
  const JobVideos videos = job_videos(job);
  const std::size_t slots = videos.slot_list.size();
  if (slots == 0 || videos.records.size() < slots) return settled;
  const std::vector<const Json*> selected(videos.records.begin(),
                                          videos.records.begin() + static_cast<std::ptrdiff_t>(slots));
  const std::vector<const Json*> all(videos.records.begin(), videos.records.end());
  JobFilePlan plan = plan_job_files(job, selected, all);
  if (only_after_moves && plan.moves.empty() && plan.displaced.empty()) return settled;

  // Set when a file is not where the plan wants it or a record lost its file, so callers know to
  // rewrite the index.
  settled.changed = !plan.files_in_place() || !plan.displaced.empty();
  for (const auto& id : plan.displaced) {
    if (Json* record = find_mutable(id)) {
      (*record)["saved_path"] = "";
      set_saved_at(*record, "");
    }
  }
  for (const auto& [id, to] : move_job_files(plan)) {
    if (Json* record = find_mutable(id)) (*record)["saved_path"] = path_text(to);
  }
  if (settled.changed) videos_dirty_ = true;
  if (!plan.fetch.empty()) {
    std::vector<const Json*> again;
    for (const Json* record : selected) {
      const std::string id = text_or_empty(member(*record, "id"));
      if (std::find(plan.fetch.begin(), plan.fetch.end(), id) != plan.fetch.end()) again.push_back(record);
    }
    jobs_.set_download_state(text_or_empty(member(job, "id")), kDownloading);
    start_job_download(job, again);
    settled.fetching = true;
    return settled;
  }
  for (const Json* record : selected) {
    settled.files.push_back({text_or_empty(member(*record, "id")), text_or_empty(member(*record, "saved_at")),
                             text_or_empty(member(*record, "saved_path"))});
  }
  return settled;
}

// Entries name files relative to the project folder; e.g. folder/a/b becomes a/b. Records deleted
// since the save are skipped, and a failed write is only reported, never thrown.
void VideoLibrary::write_job_index(const Json& job, const std::vector<SavedVideo>& saved) {
  const fs::path folder = job_project_folder(job);
  Json entries = Json::array();
  for (const auto& item : saved) {
    const Json* record = find_video(item.record_id);
    if (!record) continue;
    Json entry = Json::object();
    entry["label"] = member(*record, "segment_label");
    entry["episode"] = int_value(member(*record, "episode"), 0);
    entry["file"] = generic_text(u8_path(item.saved_path).lexically_relative(folder));
    entry["video_id"] = item.record_id;
    entry["url"] = member(*record, "url");
    entry["account_name"] = member(*record, "account_name");
    entry["account_id"] = member(*record, "account_id");
    entry["created_at"] = member(*record, "created_at");
    entry["saved_at"] = item.saved_at;
    entry["job_id"] = member(job, "id");
    entry["batch_id"] = member(job, "batch_id");
    entries.push_back(std::move(entry));
  }
  const std::string name = safe_path_component(member(job, "group"), "分组") + ".videos.json";
  try {
    write_json(folder / u8_path(name), entries);
  } catch (const std::exception& e) {
    ctx_.diag().caught("video library: writing " + name, e);
    ctx_.set_status("视频清单写入失败：" + std::string(e.what()));
  }
}

// free_total_ grows with each started save, so progress covers saves that overlap;
// finish_download_records resets both counters once done has reached total.
void VideoLibrary::start_free_download(std::vector<SavePair> pairs, std::optional<std::string> save_job_id) {
  free_total_ += static_cast<long long>(pairs.size());
  RequestSetup setup;
  setup.referer = site_settings_from(ctx_.state.settings).domestic_url;
  setup.timeout = settings_.free_timeout;
  std::thread([hub = hub_, pairs = std::move(pairs), save_job_id = std::move(save_job_id), setup] {
    set_current_thread_name("tavrine-save");
    download_records(hub, pairs, save_job_id, setup);
  }).detach();
}

void VideoLibrary::finish_download_records(const std::vector<std::string>& succeeded,
                                            const std::vector<std::string>& failures,
                                            const std::optional<std::string>& save_job_id) {
  if (free_done_ >= free_total_) free_done_ = free_total_ = 0;  // every running save has ended
  const std::string now = ctx_.clock.local_time_text();
  // Every succeeded record gets the same finish time.
  for (const auto& id : succeeded) {
    if (Json* record = find_mutable(id)) set_saved_at(*record, now);
  }
  videos_dirty_ = true;
  if (save_job_id && save_jobs_.contains(*save_job_id)) {
    Json& save_job = save_jobs_[*save_job_id];
    save_job["status"] = failures.empty() ? "completed" : "completed_with_errors";
    save_job["success"] = static_cast<long long>(succeeded.size());
    save_job["failed"] = static_cast<long long>(failures.size());
    save_job["finished_at"] = now;
    Json errors = Json::array();
    // Only the first 20 failures are kept on the save job, and only the first 8 are shown in the
    // message.
    for (std::size_t i = 0; i < failures.size() && i < 20; ++i) errors.push_back(failures[i]);
    save_job["errors"] = std::move(errors);
  }
  ctx_.set_status("无水印保存完成：成功 " + std::to_string(succeeded.size()) + "，失败 " +
                  std::to_string(failures.size()));
  flush();
  // The message box appears only for saves that carry no save job id, such as those started by
  // save_selected.
  if (!failures.empty() && !save_job_id) {
    std::string text;
    for (std::size_t i = 0; i < failures.size() && i < 8; ++i) text += failures[i] + "\n";
    text += "\n可双击记录，在所属账号浏览器中打开后使用Orlenta保存。";
    ctx_.listener.show_message("部分保存失败", text, MessageKind::warning);
  }
}

// Positions index records_ as it is now. Duplicates collapse in the set, and out-of-range
// positions match nothing. The index is rebuilt because every later position shifts.
void VideoLibrary::delete_video_records(const std::vector<std::size_t>& positions) {
  if (positions.empty()) return;
  const std::set<std::size_t> gone(positions.begin(), positions.end());
  Json kept = Json::array();
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (gone.count(i)) {
      counts_.remove(records_[i]);
      continue;
    }
    kept.push_back(std::move(records_[i]));
  }
  records_ = std::move(kept);
  index_.rebuild(records_);
  index_stale_ = false;
  videos_dirty_ = true;
  flush();
}

std::optional<std::string> VideoLibrary::job_download_progress(const std::string& job_id) const {
  const auto it = job_progress_.find(job_id);
  if (it == job_progress_.end()) return std::nullopt;
  return download_progress_text(it->second.first, it->second.second);
}

// Each finished slot is recorded and a save scheduled right away, before the whole job ends.
// Progress is updated only while the job is still tracked in job_progress_.
void VideoLibrary::job_download_step(const std::string& job_id, long long done, const SavedVideo& saved) {
  if (Json* record = find_mutable(saved.record_id)) {
    set_saved_at(*record, saved.saved_at);
    (*record)["saved_path"] = saved.saved_path;
    videos_dirty_ = true;
    schedule_flush();
  }
  const auto it = job_progress_.find(job_id);
  if (it == job_progress_.end()) return;
  it->second.first = done;
  ctx_.listener.videos_changed();
  ctx_.listener.jobs_changed();
}

// Capped at free_total_, so a late step cannot push progress past the total.
void VideoLibrary::free_save_step() {
  if (free_done_ < free_total_) ++free_done_;
  ctx_.listener.videos_changed();
}

void VideoLibrary::add_save_job(const std::string& id, const Json& job) { save_jobs_[id] = job; }

// A single record is saved to the given file. Several go into the folder under names numbered from
// 1.
void VideoLibrary::save_selected(const std::vector<Json>& records, const fs::path& file_or_folder) {
  if (records.empty()) return;
  std::vector<SavePair> pairs;
  if (records.size() == 1) {
    pairs.emplace_back(records.front(), file_or_folder);
  } else {
    for (std::size_t i = 0; i < records.size(); ++i) {
      pairs.emplace_back(records[i],
                         file_or_folder / u8_path(safe_video_name(records[i], static_cast<long long>(i) + 1)));
    }
  }
  ctx_.set_status("正在无水印保存 " + std::to_string(pairs.size()) + " 个视频……");
  start_free_download(std::move(pairs), std::nullopt);
}

// At most one flush is posted at a time. If posting fails, flush_posted_ stays false and the next
// change tries again.
void VideoLibrary::schedule_flush() {
  if (flush_posted_) return;
  flush_posted_ = hub_->post([](VideoLibrary& library) { library.flush(); });
}

// Returns whether videos.json is now up to date. Listeners hear of changes even when the write
// failed, and the job store is flushed on every call.
bool VideoLibrary::flush() {
  flush_posted_ = false;
  const bool videos_changed = videos_dirty_;
  if (videos_dirty_) {
    try {
      write_json(ctx_.data.videos_file(), records_);
      videos_dirty_ = false;
    } catch (const std::exception& e) {
      // Memory keeps the change; the next save writes it.
      ctx_.diag().caught("video library: saving videos.json", e, DiagnosticLevel::error);
      ctx_.set_status("视频记录保存失败：" + std::string(e.what()));
    }
  }
  if (videos_changed) {
    ctx_.listener.videos_changed();
    ctx_.listener.scheduler_changed();
  }
  // What the job store changed for the records goes with them.
  jobs_.flush();
  return !videos_dirty_;
}

}  // namespace tav
