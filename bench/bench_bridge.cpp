// The bridge as an agent sees it: process start to exit, first answer after start, and the
// initialize + tools/list round trip on a running bridge. Counters: the bridge's peak memory and
// its own processor time per start (wall times on a busy machine include waiting for a core).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/json_store.h"
#include "common/process.h"
#include "common/version.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_desk.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tav::testing::ChildOptions;
using tav::testing::ChildProcess;

const std::string HANDSHAKE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
    "\n";

ChildOptions bridge_options() {
  static const tav::testing::TempDir home;
  ChildOptions o;
  o.argv = {(fs::path(TAVRINE_BIN_DIR) / tav::program_file_name("TavrineBridge")).string()};
  o.env["LOCALAPPDATA"] = home.path().string();
  o.env["TAVRINE_CONTROL_PORT"] = std::to_string(tav::testing::unused_port());
  o.env["TAVRINE_DISABLE_AUTOSTART"] = std::string("1");
  return o;
}

void read_handshake(ChildProcess& child) {
  if (!child.read_line(10s) || !child.read_line(10s)) throw std::runtime_error("bridge gave no answer");
}

// Start, end of input, exit: what every agent session pays once.
void BM_bridge_start_to_exit(benchmark::State& state) {
  const ChildOptions options = bridge_options();
  long peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    const auto r = tav::testing::run_child(options, "");
    if (r.exit_code != 0) state.SkipWithError("bridge failed");
    peak = std::max(peak, r.peak_rss_kb);
    cpu += r.cpu_ms;
  }
  state.counters["peak_rss_kB"] = static_cast<double>(peak);
  state.counters["bridge_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_bridge_start_to_exit)->Unit(benchmark::kMillisecond);

// Start, initialize + tools/list answered, exit.
void BM_bridge_start_and_handshake(benchmark::State& state) {
  const ChildOptions options = bridge_options();
  long peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    ChildProcess child(options);
    child.write(HANDSHAKE);
    read_handshake(child);
    const auto r = child.finish();
    peak = std::max(peak, r.peak_rss_kb);
    cpu += r.cpu_ms;
  }
  state.counters["peak_rss_kB"] = static_cast<double>(peak);
  state.counters["bridge_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_bridge_start_and_handshake)->Unit(benchmark::kMillisecond);

// initialize + tools/list on a bridge that already runs.
void BM_bridge_handshake_round_trip(benchmark::State& state) {
  ChildProcess child(bridge_options());
  for (auto _ : state) {
    child.write(HANDSHAKE);
    read_handshake(child);
  }
  const auto r = child.finish();
  state.counters["peak_rss_kB"] = static_cast<double>(r.peak_rss_kb);
}
BENCHMARK(BM_bridge_handshake_round_trip)->Unit(benchmark::kMicrosecond);

// One tool call whose reply comes as 2 MB in chunks of one byte each (12 MB on the wire): the
// bridge's own processor time for reading it.
void BM_bridge_chunked_reply(benchmark::State& state) {
  const tav::testing::TempDir home;
  const std::string token(64, 'a');
  fs::create_directories(home.path() / "OrlentaMultiLauncher");
  std::ofstream(home.path() / "OrlentaMultiLauncher" / "codex_control_token.txt") << token;
  const std::string payload = R"({"ok":true,"result":{"filler":")" + std::string(2 << 20, 'x') + R"("}})";
  std::string wire;
  wire.reserve(payload.size() * 6 + 8);
  for (const char c : payload) {
    wire += "1\r\n";
    wire += c;
    wire += "\r\n";
  }
  wire += "0\r\n\r\n";
  tav::testing::LoopbackServer desk;
  desk.get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"version":"V)" TAVRINE_VERSION R"("})", "application/json");
  });
  // The encoded chunks go out in large writes; the framing the bridge reads is the chunked one.
  desk.get("/api/status", [&wire](const httplib::Request&, httplib::Response& res) {
    res.set_header("Transfer-Encoding", "chunked");
    res.set_content(wire, "application/json");
  });
  desk.start();
  ChildOptions options = bridge_options();
  options.env["LOCALAPPDATA"] = home.path().string();
  options.env["TAVRINE_CONTROL_PORT"] = std::to_string(desk.port());
  const std::string call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_workbench_status","arguments":{}}})"
      "\n";
  double cpu = 0;
  for (auto _ : state) {
    ChildProcess child(options);
    child.write(HANDSHAKE + call);
    read_handshake(child);
    if (!child.read_line(120s)) state.SkipWithError("no tool result");
    cpu += child.finish().cpu_ms;
  }
  state.counters["bridge_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_bridge_chunked_reply)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
