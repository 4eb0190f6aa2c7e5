// The video library under load: a burst of 1,000 reports against 10,000 stored records (written
// to disk once, as the pump does per turn), and an ordered download of a 200 MB file from a
// loopback server beside `curl -o` of the same file, flushed to disk as the download flushes it.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/crypto.h"
#include "common/durable_file.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/scheduler_settings_store.h"
#include "desk/automation/job_store.h"
#include "desk/core/context.h"
#include "desk/core/data_root.h"
#include "desk/videos/video_library.h"
#include "tests/support/record_seam.h"

namespace {

namespace fs = std::filesystem;
using tav::Json;

// Posts run when the benchmark drains them; timers are not needed here.
class QueueLoop : public tav::EventLoop {
 public:
  // Appends under the lock and then wakes any waiter in run_until. Work running on other threads
  // can post here.
  void post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    ready_.notify_all();
  }
  // Returns no handle and never runs the callback, so nothing scheduled by delay fires in these
  // benchmarks.
  std::shared_ptr<tav::TimerHandle> after(std::int64_t, std::function<void()>) override { return nullptr; }
  // Runs posted calls until `done` holds.
  template <class Done>
  void run_until(Done done) {
    // done is checked before each call is taken. When the queue is empty, the loop blocks with no
    // timeout until something is posted.
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !posted_.empty(); });
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      // Runs outside the lock so that fn can post further calls without blocking on mutex_.
      fn();
    }
  }
  // Never waits. It also runs calls that were posted by the calls it runs, and returns once the
  // queue is empty.
  void run_ready() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> posted_;
};

// now and local_time_text are fixed, so every record and job made during a run gets the same
// times.
class FixedClock : public tav::Clock {
 public:
  double now() const override { return 1767225600.0; }
  std::string local_time_text() const override { return "2026-01-01 08:00:00"; }
};

// Ignores every spawn request; no process is started.
class NoSpawner : public tav::ProcessSpawner {
 public:
  void spawn(const tav::SpawnRequest&) override {}
};

// The bench seeds the owners' records directly, as the tests do.
using Seam = tav::testing::RecordSeam;

// Members are constructed in declaration order, and each later one is built from those declared
// above it. DataRoot takes state and config, the Context takes all seven before it, and the stores
// take ctx.
struct Bench {
  fs::path root = fs::temp_directory_path() / ("tavrine-bench-videos-" + tav::random_hex(4));
  QueueLoop loop;
  FixedClock clock;
  NoSpawner spawner;
  tav::Listener listener;
  tav::AppConfig config;
  tav::WorkbenchState state;
  tav::DataRoot data{state, config};
  tav::Context ctx{state, config, data, loop, clock, spawner, listener};
  tav::SchedulerSettingsStore scheduler_settings{ctx};
  tav::AccountRegistry accounts{ctx, scheduler_settings};
  tav::JobStore jobs{ctx};

  // data_root is set in the body, after the stores are built. One account, acc_1, is seeded so
  // that reports and jobs find their owner.
  Bench() {
    fs::create_directories(root / "data");
    state.data_root = root / "data";
    Seam::accounts(accounts).push_back(Json{{"id", "acc_1"}, {"name", "账号001"}});
  }
  // Uses the error_code overload, so a failed removal does not throw out of the destructor.
  ~Bench() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Every record belongs to acc_1 and shares the same fields except its index. For example, record 5
// has id "video_1767225600000_100005" and source_order 5.
Json stored_videos(int count) {
  Json videos = Json::array();
  for (int i = 0; i < count; ++i) {
    videos.push_back(Json{{"id", "video_1767225600000_" + std::to_string(100000 + i)},
                          {"account_id", "acc_1"},
                          {"created_at", "2025-12-16 10:00:00"},
                          {"account_name", "账号001"},
                          {"url", "https://example.invalid/video/" + std::to_string(i) + ".mp4?sig=0123456789abcdef"},
                          {"poster_url", ""},
                          {"title", "第" + std::to_string(i) + "个视频：海边的黄昏"},
                          {"vid", ""},
                          {"source", "doubao"},
                          {"watermark_free", true},
                          {"source_order", i}});
  }
  return videos;
}

// The library is rebuilt outside the timing each iteration and given the same 10,000 records, so
// every burst starts from the same list.
void BM_RecordBurstAgainstTenThousand(benchmark::State& st) {
  Bench b;
  const Json stored = stored_videos(10000);
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    tav::VideoLibrary library(b.ctx, b.accounts, b.jobs);
    Seam::videos(library) = stored;
    ++round;
    st.ResumeTiming();
    for (int i = 0; i < 1000; ++i) {
      // round in the URL makes report URLs distinct across iterations too. Round 2, report 7 gets
      // ".../new/2/7", so no report in the run repeats another's URL.
      library.record_video(tav::parse_video_report(
          Json{{"account_id", "acc_1"},
               {"url", "https://example.invalid/new/" + std::to_string(round) + "/" + std::to_string(i)},
               {"title", "新视频"},
               {"watermark_free", true},
               {"source_order", i}}));
    }
    b.loop.run_ready();  // the end of the pump's turn: one write of the whole list
  }
  st.counters["reports"] = 1000;
}
BENCHMARK(BM_RecordBurstAgainstTenThousand)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 200 MB file served from disk by a loopback server in 1 MiB pieces.
struct BigFile {
  // A random suffix keeps separate runs from sharing the folder.
  fs::path folder = fs::temp_directory_path() / ("tavrine-bench-big-" + tav::random_hex(4));
  fs::path file = folder / "big.mp4";
  httplib::Server server;
  int port = 0;
  std::thread thread;

  BigFile() {
    fs::create_directories(folder);
    std::ofstream out(file, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    // i * 131 is narrowed to char to give a varied byte pattern. The same 1 MiB chunk is written
    // 200 times, giving 200 MiB.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131);
    for (int i = 0; i < 200; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.close();
    server.Get("/big.mp4", [this](const httplib::Request&, httplib::Response& res) {
      // Each request opens its own stream. The stream is shared into the provider lambda, so it
      // stays open for as long as httplib keeps the provider.
      auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
      res.set_content_provider(static_cast<std::size_t>(fs::file_size(file)), "video/mp4",
                               [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Reads at most 1 MiB starting at the offset httplib asks for.
                                 // The result of sink.write is returned, and a false result stops
                                 // the transfer.
                                 std::string piece(std::min<std::size_t>(length, 1 << 20), '\0');
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                 return sink.write(piece.data(), piece.size());
                               });
    });
    // Binds a port chosen by the system on loopback before the listening thread starts. The
    // constructor then spins until the server runs, so url() is usable once it returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  // stop must come before join, or listen_after_bind never returns and join blocks.
  ~BigFile() {
    server.stop();
    thread.join();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big.mp4"; }
};

// Built once and shared by both download benchmarks, so the 200 MiB file is written only once per
// process.
BigFile& big_file() {
  static BigFile file;
  return file;
}

void BM_OrderedDownload200MB(benchmark::State& st) {
  BigFile& big = big_file();
  Bench b;
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // The job list is replaced each iteration with one job whose group is g1, g2, and so on. It
    // has auto_download set, one video slot labelled 1-1, and output under root/out.
    Seam::jobs(b.jobs) = Json::array({Json{{"id", "job_bench"},
                                           {"account_id", "acc_1"},
                                           {"project_name", "bench"},
                                           {"group", "g" + std::to_string(++round)},
                                           {"output_dir", (b.root / "out").string()},
                                           {"auto_download", true},
                                           {"video_slots", Json::array({Json{{"label", "1-1"}}})}}});
    tav::VideoLibrary library(b.ctx, b.accounts, b.jobs);
    Seam::videos(library) = Json::array({Json{{"id", "video_1"},
                                              {"account_id", "acc_1"},
                                              {"url", big.url()},
                                              {"job_id", "job_bench"},
                                              {"watermark_free", true},
                                              {"source_order", 1}}});
    st.ResumeTiming();
    // Finalizing starts the download. run_until then runs posted calls until the library reports
    // the job is no longer downloading.
    library.finalize_job_videos(b.jobs.records()[0]);
    b.loop.run_until([&] { return !library.job_downloading("job_bench"); });
    // Any status other than the completed one ends the benchmark with an error.
    if (b.jobs.records()[0]["download_status"] != "已完成") {
      st.SkipWithError("download failed");
      break;
    }
  }
  // 200 × 2^20 = 209,715,200 bytes per iteration.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 200 * (1 << 20));
}
// Seven short repetitions of each side, interleaved with the other's by bench/run, so a busy
// moment of the machine falls on both and the medians are compared.
BENCHMARK(BM_OrderedDownload200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->UseRealTime();

// curl -o, and the same flush to disk that the ordered download does before it calls a file
// saved; curl alone leaves the bytes in the page cache.
void BM_CurlCommandLine200MB(benchmark::State& st) {
  BigFile& big = big_file();
  const fs::path target = big.folder / "curl-copy.mp4";
  // --noproxy '*' makes curl ignore any proxy set in the environment. -s silences progress output,
  // and both the path and the URL are single-quoted for the shell.
  const std::string command = "curl -s --noproxy '*' -o '" + target.string() + "' '" + big.url() + "'";
  for (auto _ : st) {
    if (std::system(command.c_str()) != 0) {
      st.SkipWithError("curl failed");
      break;
    }
    // Flushes each copy after curl exits, so the timing includes the same sync to disk the ordered
    // download pays.
    tav::sync_file(target);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 200 * (1 << 20));
}
BENCHMARK(BM_CurlCommandLine200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
