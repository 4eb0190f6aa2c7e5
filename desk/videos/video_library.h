#pragma once
// The video library: records reported by the extension, their numbering against a job's slots,
// the ordered saving of a job's videos and free saves of chosen videos. It owns the video
// records (videos.json) and the free-save jobs; a job's counts and download state it changes
// through the job store's operations. UI thread only; the downloads run on their own threads
// and hand their results back through the event loop.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json_store.h"
#include "desk/accounts/account_registry.h"
#include "desk/core/context.h"
#include "desk/core/record_seam.h"
#include "desk/videos/video_record_counts.h"
#include "desk/videos/video_record_index.h"
#include "desk/videos/video_report.h"

namespace tav {

class DownloadHub;
class JobStore;

inline constexpr std::size_t MAX_VIDEOS = 10000;

// How downloads talk to the network; tests shorten the waits, the program keeps the defaults.
struct DownloadSettings {
  std::chrono::milliseconds job_retry_delay{1000};
  // No connection within this, or no byte for this long, fails a request.
  std::chrono::milliseconds job_timeout{90000};
  std::chrono::milliseconds free_timeout{45000};
};

// One file of an ordered download that was saved.
struct SavedVideo {
  std::string record_id;
  std::string saved_at;
  std::string saved_path;
};

// A record (a copy) and the file it is saved to.
using SavePair = std::pair<Json, std::filesystem::path>;

class VideoLibrary : public AccountVideos {
 public:
  VideoLibrary(Context& ctx, const AccountRegistry& accounts, JobStore& jobs);
  // Posts nothing more, aborts running transfers and writes what is still unsaved.
  ~VideoLibrary() override;
  VideoLibrary(const VideoLibrary&) = delete;
  VideoLibrary& operator=(const VideoLibrary&) = delete;

  // The records, newest first.
  const Json& records() const { return records_; }
  // The free-save jobs by id, in creation order.
  const Json& save_jobs() const { return save_jobs_; }
  // Reads videos.json of the active data root; anything but a list reads as empty.
  void load();

  // AccountVideos; answered from counts kept per day and account.
  long long videos_created_on(const std::string& date, const std::optional<std::string>& account_id) const override;
  // Records with a truthy saved_at.
  long long saved_count() const { return counts().saved(); }
  void account_renamed(const std::string& account_id, const std::string& name) override;

  // Creates or updates the record of one report. The stores are written once per event-loop
  // turn (see flush), so a burst of reports costs one write.
  void record_video(const VideoReport& report);

  // Writes videos.json when it changed and announces the change, then flushes the job store.
  // Runs by itself after the turn in which records changed; callers may run it earlier. True
  // when videos.json holds every change to the records.
  bool flush();

  // Slot mapping and download decision for one job (a record of the job store).
  void finalize_job_videos(const Json& job);

  // End of an ordered download (UI thread).
  void finish_job_video_download(const std::string& job_id, const std::vector<SavedVideo>& saved,
                                  const std::string& failure);

  // After a data root was activated: a job whose ordered download an earlier run left "下载中"
  // continues it, keeping the files already saved whole; when it cannot, the job shows
  // "已暂停：下载中断" and waits for "继续下载".
  void resume_interrupted_downloads();
  // "继续下载" (detail row, control action `continue_job_download`): the job's ordered download,
  // keeping the files already saved whole. Returns the job as the job store has it; throws
  // UserError naming why it cannot run.
  const Json& continue_job_download(const std::string& job_id);

  // A free save started by the control API; it is finished by finish_download_records.
  void add_save_job(const std::string& id, const Json& job);
  // Starts a free download of the pairs, in order, on a background thread.
  void start_free_download(std::vector<SavePair> pairs, std::optional<std::string> save_job_id);
  // End of a free download (UI thread).
  void finish_download_records(const std::vector<std::string>& succeeded, const std::vector<std::string>& failures,
                                const std::optional<std::string>& save_job_id);

  // The list page's save command after its dialog: one record goes to the chosen file, several
  // into the chosen folder under their free names (index from 1 in the given order).
  void save_selected(const std::vector<Json>& records, const std::filesystem::path& file_or_folder);

  // `delete_video_records` after its confirmation: the records at these positions of records()
  // go, saved files stay.
  void delete_video_records(const std::vector<std::size_t>& positions);

  // "下载中 {done}/{total}" while an ordered download of the job runs; nothing otherwise.
  std::optional<std::string> job_download_progress(const std::string& job_id) const;
  // Files of the running free saves: done and total (0/0 when none runs).
  std::pair<long long, long long> free_save_progress() const { return {free_done_, free_total_}; }
  // Steps reported by the download threads (UI thread).
  void job_download_step(const std::string& job_id, long long done, const SavedVideo& saved);
  void free_save_step();

  // Called after a report linked to a job was recorded and the job's videos were numbered.
  void set_on_job_video(std::function<void(const std::string& job_id)> fn) { on_job_video_ = std::move(fn); }

  DownloadSettings& download_settings() { return settings_; }
  // An ordered download of this job runs now.
  bool job_downloading(const std::string& job_id) const { return downloading_.count(job_id) != 0; }

  const Json* find_video(const std::string& id) const;
  // The job as the job store has it now, or null.
  const Json* find_job(const std::string& id) const;
  Context& context() { return ctx_; }
  const AccountRegistry& accounts() const { return accounts_; }

 private:
  friend struct testing::RecordSeam;
  Json* find_mutable(const std::string& id);
  // Sets a record's saved_at, keeping the saved count.
  void set_saved_at(Json& record, const std::string& saved_at);
  const VideoRecordCounts& counts() const;
  void schedule_flush();
  // A job's records in slot order, and its slots.
  struct JobVideos {
    std::vector<Json*> records;
    std::vector<const Json*> slot_list;  // "slots" is a Qt macro
  };
  JobVideos job_videos(const Json& job);
  // Writes the slot mapping into the records.
  void number_job_videos(const Json& job, const JobVideos& videos);
  void start_job_download(const Json& job, const std::vector<const Json*>& videos, bool keep_saved = false);
  // Why the job's ordered download cannot run now ("" when it can); `selected` gets its slot
  // videos in slot order. Numbers the job's videos.
  std::string download_blocker(const Json& job, std::vector<const Json*>& selected);
  void write_job_index(const Json& job, const std::vector<SavedVideo>& saved);
  // Brings the saved files of a job whose slots are filled in line with its records' numbering:
  // files move to their slot's name, slot videos without one are downloaded again. With
  // `only_after_moves`, nothing happens unless a saved file has to move.
  struct SettledFiles {
    bool fetching = false;          // a download of the missing files was started
    bool changed = false;           // files moved or records lost their file
    std::vector<SavedVideo> files;  // the slot files, in slot order, once all are in place
  };
  SettledFiles settle_job_files(const Json& job, bool only_after_moves);

  Context& ctx_;
  const AccountRegistry& accounts_;
  JobStore& jobs_;
  Json records_ = Json::array();
  // Counts over records_; stale after the test seam handed out the records, rebuilt on the next
  // question.
  mutable VideoRecordCounts counts_;
  mutable bool counts_stale_ = false;
  // The first record of each address and account; stale like the counts.
  VideoRecordIndex index_;
  bool index_stale_ = false;
  Json save_jobs_ = Json::object();
  DownloadSettings settings_;
  std::shared_ptr<DownloadHub> hub_;
  std::set<std::string> downloading_;
  // Ordered downloads: job id -> (files done, files in the download).
  std::map<std::string, std::pair<long long, long long>> job_progress_;
  long long free_done_ = 0;
  long long free_total_ = 0;
  // Jobs that got reports while their download ran.
  std::set<std::string> renumber_after_download_;
  std::function<void(const std::string&)> on_job_video_;
  bool videos_dirty_ = false;
  bool flush_posted_ = false;
};

}  // namespace tav
