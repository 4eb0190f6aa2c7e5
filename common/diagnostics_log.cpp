#include "common/diagnostics_log.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/json_store.h"
#include "common/local_time.h"
#include "common/paths.h"
#include "common/secret_mask.h"
#include "common/thread_name.h"
#include "common/workbench_contract.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kQueueItems = 8192;
constexpr auto kFlushWait = std::chrono::seconds(5);

std::string date_of(const spdlog::log_clock::time_point& time) {
  return format_local_time(spdlog::log_clock::to_time_t(time), "%Y-%m-%d");
}

// One line per event: line breaks inside a text would split it in two.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      if (i + 1 < text.size()) out += " | ";
      continue;
    }
    out += c;
  }
  return out;
}

spdlog::level::level_enum spdlog_level(DiagnosticLevel level) {
  switch (level) {
    case DiagnosticLevel::debug:
      return spdlog::level::debug;
    case DiagnosticLevel::info:
      return spdlog::level::info;
    case DiagnosticLevel::warning:
      return spdlog::level::warn;
    case DiagnosticLevel::error:
      return spdlog::level::err;
    case DiagnosticLevel::critical:
      return spdlog::level::critical;
  }
  return spdlog::level::info;
}

// Daily files with a size limit per day; runs on the logger's thread (base_sink's mutex).
class DailyCappedSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  DailyCappedSink(std::string name, DiagnosticsLogOptions options, fs::path folder)
      : name_(std::move(name)), options_(options), folder_(std::move(folder)) {}

  // Once, for the lines written before the folder was known (they wait in memory until then).
  void set_folder(const fs::path& folder) {
    const std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
    while (!early_.empty()) {
      write_line(early_.front().first, early_.front().second);
      early_.pop_front();
    }
    if (out_.is_open()) out_.flush();
  }

  // Counts explicit flushes; DiagnosticsLog::flush waits for its own.
  std::uint64_t flushed() {
    const std::lock_guard<std::mutex> lock(count_mutex_);
    return flushed_;
  }
  bool wait_flushed(std::uint64_t target) {
    std::unique_lock<std::mutex> lock(count_mutex_);
    return flushed_cv_.wait_for(lock, kFlushWait, [&] { return flushed_ >= target; });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    const std::string date = date_of(msg.time);
    if (folder_.empty()) {
      early_.emplace_back(date, std::move(line));
      if (early_.size() > DIAGNOSTICS_EARLY_LINES) early_.pop_front();
      return;
    }
    write_line(date, line);
    // Each line reaches the system at once: a crash right after it must not lose it.
    if (out_.is_open()) out_.flush();
  }

  void flush_() override {
    if (out_.is_open()) out_.flush();
    {
      const std::lock_guard<std::mutex> lock(count_mutex_);
      ++flushed_;
    }
    flushed_cv_.notify_all();
  }

 private:
  void write_line(const std::string& date, const std::string& line) {
    if (date != date_) open_day(date);
    if (!out_.is_open()) return;
    if (size_ + line.size() > options_.day_limit) {
      if (!capped_) {
        capped_ = true;
        const std::string note = date + " （今日诊断日志已达上限，其后的记录略去）\n";
        out_ << note;
        size_ += note.size();
      }
      return;
    }
    out_ << line;
    size_ += line.size();
  }

  void open_day(const std::string& date) {
    out_.close();
    date_ = date;
    capped_ = false;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    prune(date);
    const fs::path file = folder_ / u8_path(diagnostics_file_name(name_, date));
    size_ = fs::file_size(file, ec);
    if (ec) size_ = 0;
    capped_ = size_ >= options_.day_limit;
    out_.open(file, std::ios::binary | std::ios::app);
    // A folder that cannot take the file: the lines of this day go nowhere; the program goes on.
  }

  void prune(const std::string& today) {
    const std::string oldest_kept = date_days_before(today, options_.days_kept - 1);
    if (oldest_kept.empty()) return;
    const std::string prefix = name_ + "-";
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = path_text(it->path().filename());
      if (file.size() != prefix.size() + 14 || file.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string date = file.substr(prefix.size(), 10);
      if (file.compare(prefix.size() + 10, 4, ".log") != 0 || !is_date_text(date) || date >= oldest_kept) continue;
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }

  std::string name_;
  DiagnosticsLogOptions options_;
  fs::path folder_;
  std::string date_;
  std::ofstream out_;
  std::uintmax_t size_ = 0;
  bool capped_ = false;
  std::deque<std::pair<std::string, std::string>> early_;  // (date, line) before the folder is known
  std::mutex count_mutex_;
  std::condition_variable flushed_cv_;
  std::uint64_t flushed_ = 0;
};

}  // namespace

// Each folder has its own sink and logger on the one writer thread: lines queued before a change
// of the data root still go to the folder they were written for.
struct DiagnosticsLog::Impl {
  std::string name;
  DiagnosticsLogOptions options;
  SecretMask secrets;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::mutex mutex;  // sink, logger, folder
  std::shared_ptr<DailyCappedSink> sink;
  std::shared_ptr<spdlog::async_logger> logger;
  std::optional<fs::path> folder;
  std::mutex flush_mutex;

  void use(std::shared_ptr<DailyCappedSink> next) {
    next->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v");
    // A full queue drops its oldest lines rather than hold up the UI thread.
    auto made = std::make_shared<spdlog::async_logger>(name, next, pool, spdlog::async_overflow_policy::overrun_oldest);
    made->set_level(spdlog::level::info);
    sink = std::move(next);
    logger = std::move(made);
  }
  std::shared_ptr<spdlog::async_logger> current() {
    const std::lock_guard<std::mutex> lock(mutex);
    return logger;
  }
};

DiagnosticsLog::DiagnosticsLog(std::string name, DiagnosticsLogOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->options = options;
  impl_->pool =
      std::make_shared<spdlog::details::thread_pool>(kQueueItems, 1, [] { set_current_thread_name("diagnostics"); });
  impl_->use(std::make_shared<DailyCappedSink>(impl_->name, options, fs::path()));
}

DiagnosticsLog::~DiagnosticsLog() {
  // The pool's thread writes what is queued before it ends.
  impl_->logger.reset();
  impl_->sink.reset();
  impl_->pool.reset();
}

void DiagnosticsLog::write(DiagnosticLevel level, std::string_view where, std::string_view text) {
  std::string line(where);
  line += ": ";
  line += one_line(text);
  impl_->current()->log(spdlog_level(level), spdlog::string_view_t(impl_->secrets.redact(std::move(line))));
}

void DiagnosticsLog::set_folder(const fs::path& folder) {
  const std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->folder) {
    impl_->sink->set_folder(folder);  // the lines so far belong here
  } else if (*impl_->folder != folder) {
    impl_->use(std::make_shared<DailyCappedSink>(impl_->name, impl_->options, folder));
  }
  impl_->folder = folder;
}

void DiagnosticsLog::flush() {
  const std::lock_guard<std::mutex> flushing(impl_->flush_mutex);
  std::shared_ptr<DailyCappedSink> sink;
  std::shared_ptr<spdlog::async_logger> logger;
  {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    sink = impl_->sink;
    logger = impl_->logger;
  }
  // The writer takes the queue in order: once this flush is done, every earlier line is written.
  const std::uint64_t target = sink->flushed() + 1;
  logger->flush();
  sink->wait_flushed(target);
}

void DiagnosticsLog::set_secrets(std::vector<std::string> secrets) { impl_->secrets.set(std::move(secrets)); }

std::string diagnostics_file_name(const std::string& name, const std::string& date) {
  return name + "-" + date + ".log";
}

std::optional<fs::path> existing_logs_folder(const fs::path& settings_home) {
  const Json settings = read_json(settings_home / SETTINGS_FILE_NAME, Json::object());
  const std::string configured = text_or_empty(member(settings, "data_root"));
  const fs::path root = absolute_resolved(expand_user(configured.empty() ? default_data_root() : u8_path(configured)));
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  return root / LOGS_FOLDER_NAME;
}

}  // namespace tav
