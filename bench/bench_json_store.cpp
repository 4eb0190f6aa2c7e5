// Writing a 10,000-record video list through write_json, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/crypto.h"
#include "common/durable_file.h"
#include "common/json_store.h"

namespace {

namespace fs = std::filesystem;

tav::Json make_videos(int count) {
  tav::Json videos = tav::Json::array();
  for (int i = 0; i < count; ++i) {
    tav::Json v = tav::Json::object();
    v["id"] = "video_1767225600_" + std::to_string(100000 + i);
    v["account_id"] = "acc_1767225600_ab12cd34";
    v["account_name"] = "账号001";
    v["title"] = "第" + std::to_string(i) + "个视频：海边的黄昏";
    v["url"] = "https://example.invalid/video/" + std::to_string(i) + ".mp4?sig=0123456789abcdef";
    v["created_at"] = "2026-12-16 10:00:00";
    v["saved_at"] = "";
    v["job_id"] = "job_0123456789ab";
    v["capture_sequence"] = i;
    v["watermark_free"] = true;
    videos.push_back(std::move(v));
  }
  return videos;
}

fs::path bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / ("tavrine-bench-" + tav::random_hex(4));
  fs::create_directories(dir);
  return dir;
}

void BM_write_json_10000_videos(benchmark::State& state) {
  const tav::Json videos = make_videos(10000);
  const fs::path target = bench_dir() / "videos.json";
  for (auto _ : state) tav::write_json(target, videos);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(target)));
}
BENCHMARK(BM_write_json_10000_videos)->Unit(benchmark::kMillisecond);

// Formatting alone, ours beside the library's dump of the same value.
void BM_format_json_10000_videos(benchmark::State& state) {
  const tav::Json videos = make_videos(10000);
  for (auto _ : state) benchmark::DoNotOptimize(tav::format_json(videos));
}
BENCHMARK(BM_format_json_10000_videos)->Unit(benchmark::kMillisecond);

void BM_library_dump_10000_videos(benchmark::State& state) {
  const tav::Json videos = make_videos(10000);
  for (auto _ : state) benchmark::DoNotOptimize(videos.dump(2, ' ', false, tav::Json::error_handler_t::replace));
}
BENCHMARK(BM_library_dump_10000_videos)->Unit(benchmark::kMillisecond);

// The disk's limit: the same bytes written, flushed and renamed as a store write does, with no
// formatting, so the ratio is what formatting costs.
void BM_plain_copy_same_size(benchmark::State& state) {
  const std::string bytes = tav::format_json(make_videos(10000));
  const fs::path target = bench_dir() / "plain.bin";
  fs::path tmp = target;
  tmp += ".tmp";
  for (auto _ : state) {
    tav::write_file_synced(tmp, bytes);
    tav::replace_file_synced(tmp, target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_plain_copy_same_size)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
