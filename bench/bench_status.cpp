// The account list and the status reply as the UI thread runs them for the control pump (the
// action table's envelope), with 200 accounts and 10,000 video records over five days, today's
// spread across the accounts, a third of them saved. The core is headless on the manual loop.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "desk/accounts/account_registry.h"
#include "desk/videos/video_library.h"
#include "tests/support/app_fixture.h"

namespace {

using namespace tav;

constexpr int kAccounts = 200;
constexpr int kRecords = 10000;

struct StatusScale {
  testing::AppFixture f;
  std::vector<std::string> ids;

  StatusScale() {
    Json quotas = Json::object();
    for (int a = 0; a < kAccounts; ++a) {
      const std::string id = "acc_1772700000_" + std::to_string(10000000 + a);
      ids.push_back(id);
      // Most accounts keep the default; some have their own quota, a few are switched off.
      if (a % 4 == 0) quotas[id] = Json{{"limit", 20 + a % 30}, {"enabled", a % 20 != 0}};
    }
    // The quotas as the desk keeps them in the data root; it reads them at start.
    std::filesystem::create_directories(f.data_root());
    write_json(f.data_root() / "scheduler_settings.json", Json{{"quotas", quotas}});
    f.start();
    f.clock.set_local("2026-03-05 10:00:00");
    const WorkbenchServices services = f.app->workbench_services();
    Json& accounts = testing::RecordSeam::accounts(services.accounts);
    for (int a = 0; a < kAccounts; ++a) {
      accounts.push_back(Json{{"id", ids[static_cast<std::size_t>(a)]},
                              {"name", "账号" + std::to_string(1000 + a)},
                              {"created_at", "2026-01-01 08:00:00"}});
    }
    // Newest first: today's records at the front, then the four days before.
    static const char* const kDays[] = {"2026-03-05", "2026-03-04", "2026-03-03", "2026-03-02", "2026-03-01"};
    Json& records = testing::RecordSeam::videos(services.videos);
    for (int i = 0; i < kRecords; ++i) {
      const std::string& id = ids[static_cast<std::size_t>(i * 7 % kAccounts)];
      const int minute = 59 - i % 60;
      Json r{{"id", "video_" + std::to_string(i)},
             {"account_id", id},
             {"account_name", "账号"},
             {"title", "第" + std::to_string(i) + "个视频"},
             {"url", "https://v.example/" + std::to_string(i) + ".mp4"},
             {"created_at", std::string(kDays[i * 5 / kRecords]) + " 09:" + (minute < 10 ? "0" : "") +
                                std::to_string(minute) + ":00"},
             {"source", "doubao"},
             {"watermark_free", true}};
      if (i % 3 == 0) r["saved_at"] = "2026-03-05 09:30:00";
      records.push_back(std::move(r));
    }
  }
};

StatusScale& scale() {
  static StatusScale* s = new StatusScale();  // lives to the end of the process
  return *s;
}

void run_action(benchmark::State& state, const char* action) {
  const ActionTable& table = scale().f.app->actions();
  const Json payload = Json::object();
  Json first = table.envelope(action, payload);
  if (!first.value("ok", false)) state.SkipWithError(first.dump().c_str());
  for (auto _ : state) {
    Json reply = table.envelope(action, payload);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["bytes"] = static_cast<double>(first.dump().size());
}

void BM_ListAccounts200(benchmark::State& state) { run_action(state, "list_accounts"); }
BENCHMARK(BM_ListAccounts200)->Unit(benchmark::kMillisecond);

void BM_GetStatus200(benchmark::State& state) { run_action(state, "get_status"); }
BENCHMARK(BM_GetStatus200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::_Exit(0);  // the fixture is left to the end of the process
}
