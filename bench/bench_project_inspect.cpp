// Inspecting a generated project of 500 groups (prompt + 10 media each, every fifth prompt a
// Word document), beside reading every file of the tree once. Set BENCH_PROJECT_TREE to keep
// the generated tree in that folder (for timing `cat` over the same files).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/paths.h"
#include "desk/projects/inspection.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

// 50 episodes of 10 groups give 500 group folders, each holding one prompt and 10 media files, so
// the tree has 500 × 11 = 5,500 files.
constexpr int kEpisodes = 50;
constexpr int kGroupsPerEpisode = 10;

// Pads only numbers below 10: 7 gives "07" and 12 gives "12". Episode, group and media names all
// use it.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Each prompt has two heading lines and then ten numbered segment lines, "1/10" through "10/10",
// so 12 lines in all. Text and Word prompts get the same lines.
std::vector<std::string> prompt_lines(int episode, int group) {
  std::vector<std::string> lines{"EP" + two_digits(episode), "第" + std::to_string(group) + "组 seedance 分镜词"};
  for (int s = 1; s <= 10; ++s) {
    lines.push_back("【分镜段落" + std::to_string(s) + "/10】镜头" + std::to_string(s) +
                    "：海边黄昏，人物缓慢走向画面中央，对白轻声，生成高清视频片段，保持光线与色调一致。");
  }
  return lines;
}

struct Tree {
  fs::path root;
  bool keep = false;

  // If BENCH_PROJECT_TREE is set and not empty, the tree is built there and the folder's old
  // contents are removed first. keep stops the destructor from deleting it. Otherwise the tree
  // goes to a temp folder with a random name, which is removed at exit.
  Tree() {
    if (auto chosen = tav::env_var("BENCH_PROJECT_TREE"); chosen && !chosen->empty()) {
      root = tav::u8_path(*chosen);
      keep = true;
      fs::remove_all(root);
    } else {
      root = fs::temp_directory_path() / ("tavrine-bench-project-" + tav::random_hex(6));
    }
    const std::string media(3000, 'm');
    for (int e = 1; e <= kEpisodes; ++e) {
      for (int g = 1; g <= kGroupsPerEpisode; ++g) {
        const fs::path folder = root / ("EP" + two_digits(e)) / tav::u8_path("组" + two_digits(g));
        fs::create_directories(folder);
        const std::vector<std::string> lines = prompt_lines(e, g);
        // Groups 5 and 10 of each episode get a Word document, so 100 of the 500 prompts are
        // .docx. The rest are text files with CRLF line ends.
        if (g % 5 == 0) {
          tav::testing::write_docx(folder / tav::u8_path("分镜词.docx"), tav::testing::word_document_xml(lines));
        } else {
          std::ofstream out(folder / tav::u8_path("分镜词.txt"), std::ios::binary);
          for (const auto& line : lines) out << line << "\r\n";
        }
        for (int m = 1; m <= 10; ++m) {
          // Media 01 to 08 are .png and 09 to 10 are .mp3. Each holds the same 3,000 bytes, so
          // only the extension differs.
          std::ofstream(folder / (two_digits(m) + (m <= 8 ? ".png" : ".mp3")), std::ios::binary) << media;
        }
      }
    }
  }
  ~Tree() {
    std::error_code ec;
    if (!keep) fs::remove_all(root, ec);
  }
};

// Built on the first call from either benchmark and shared by both. It is removed at static
// destruction unless keep is set.
Tree& tree() {
  static Tree t;
  return t;
}

void BM_InspectProject(benchmark::State& state) {
  const std::string root = tav::path_text(tree().root);
  std::size_t groups = 0;
  for (auto _ : state) {
    tav::Json result = tav::inspect_project_folder(root);
    // Only the last iteration's count reaches the counter. With the tree above it should be 500.
    groups = result["groups"].size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_InspectProject)->Unit(benchmark::kMillisecond);

// The floor: every file of the tree opened and read once.
void BM_ReadEveryFileOnce(benchmark::State& state) {
  std::vector<fs::path> files;
  // The file list is gathered before the timed loop, so the directory walk is not counted, only
  // opening and reading.
  for (const auto& e : fs::recursive_directory_iterator(tree().root)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      // The loop goes on while a full 64 KiB read succeeds or a short read still returned bytes.
      // For a 3,000-byte media file, the first read fails with gcount 3,000, which is counted. The
      // next read returns 0 and ends the loop.
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        bytes += static_cast<std::size_t>(in.gcount());
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ReadEveryFileOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
