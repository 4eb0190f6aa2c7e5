// The workbench client in-process: the start-up wait with an injected sleeper, program choice, query text.
#include <gtest/gtest.h>

#include "bridge/workbench_client.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/version.h"
#include "tests/support/fake_desk.h"
#include "tests/support/manual_loop.h"
#include "tests/support/temp_dir.h"

namespace tav::bridge {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesk;
using testing::RecordingSpawner;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

// Fixture for the start-up wait: a temp folder holding a placeholder program file, and a fake desk
// whose health check answers 503 until a test's sleeper changes it, so the client finds no desk at
// first and has to start the program.
struct StartingDesk {
  TempDir dir;
  FakeDesk desk;
  RecordingSpawner spawner;
  std::vector<std::chrono::milliseconds> sleeps;
  // Declared after dir because members initialize in declaration order, and this initializer needs
  // dir to exist.
  fs::path app = dir / "TavrineDesk-test";

  StartingDesk() {
    write_file(app, "program");
    desk.set_health(503, "");
  }
  // Points the client at the fake desk's port, uses the temp folder as settings home, and names
  // the placeholder as the program to start.
  WorkbenchSettings settings() const {
    WorkbenchSettings s;  // the real wait: 80 attempts, 250 ms apart
    s.port = desk.port();
    s.settings_home = dir.path();
    s.app_exe = app.string();
    return s;
  }
  // Counts the requests the fake desk recorded on /health, one for each time the client checked
  // whether a desk was up.
  std::size_t health_requests() const { return desk.requests_to("/health").size(); }
};

// A desk that answers 200 but reports a different version is not accepted, so the wait runs its
// full length and then throws.
TEST(WorkbenchClientStart, AnotherVersionDuringTheWaitEndsInTimeout) {
  StartingDesk t;
  WorkbenchClient client(t.settings(), t.spawner, [&](std::chrono::milliseconds d) {
    t.sleeps.push_back(d);
    // The port fills with a desk of another version after the start.
    t.desk.set_health(200, R"({"ok":true,"version":"V1.5.1"})");
  });
  try {
    client.ensure_running();
    FAIL() << "no time-out";
  } catch (const BridgeError& e) {
    EXPECT_STREQ(e.what(), "Tavrine工作台启动超时");
  }
  // All 80 sleeps of 250 ms happen, and health is checked 81 times: once before the first sleep
  // and once after each sleep.
  EXPECT_EQ(t.sleeps, std::vector<std::chrono::milliseconds>(80, 250ms));
  EXPECT_EQ(t.health_requests(), 81u);
  ASSERT_EQ(t.spawner.started.size(), 1u);
  // The client starts the program with its path as the only argument, runs it in the settings
  // home, and shows its window.
  EXPECT_EQ(t.spawner.started[0].argv, std::vector<std::string>{tav::path_text(t.app)});
  EXPECT_EQ(t.spawner.started[0].working_dir, tav::path_text(t.dir.path()));
  EXPECT_FALSE(t.spawner.started[0].hide_window);
}

// The sleeper switches health to this build's version on the third sleep, so the check after that
// sleep succeeds. That gives 3 sleeps and 4 checks.
TEST(WorkbenchClientStart, WaitEndsAtTheFirstRightAnswer) {
  StartingDesk t;
  WorkbenchClient client(t.settings(), t.spawner, [&](std::chrono::milliseconds d) {
    t.sleeps.push_back(d);
    if (t.sleeps.size() == 3) t.desk.set_health(200, R"({"ok":true,"version":"V)" TAVRINE_VERSION R"("})");
  });
  client.ensure_running();
  EXPECT_EQ(t.sleeps.size(), 3u);
  EXPECT_EQ(t.health_requests(), 4u);
  EXPECT_EQ(t.spawner.started.size(), 1u);
}

// fail_program makes the recording spawner refuse the placeholder. The client throws BridgeError
// at once and never starts waiting.
TEST(WorkbenchClientStart, RefusedStartReportsTheSystemError) {
  StartingDesk t;
  t.spawner.fail_program = tav::path_text(t.app);
  WorkbenchClient client(t.settings(), t.spawner, [&](std::chrono::milliseconds d) { t.sleeps.push_back(d); });
  EXPECT_THROW(client.ensure_running(), BridgeError);
  EXPECT_TRUE(t.sleeps.empty());
}

// candidate_app picks the configured program or the desk beside the bridge, or nothing.
TEST(WorkbenchClientStart, CandidateProgram) {
  TempDir dir;
  const fs::path bridge_dir = dir / "bin";
  const fs::path beside = bridge_dir / program_file_name("TavrineDesk");
  const fs::path named = dir / "named desk";
  write_file(named, "x");
  fs::create_directories(dir / "a folder");
  RecordingSpawner spawner;
  struct Row {
    std::string app_exe;
    bool desk_beside;
    std::optional<fs::path> expected;
  };
  // The configured path is trimmed of surrounding whitespace. A missing path or a folder falls
  // back to the desk beside the bridge, or to nothing when none is there. The last row expects
  // named even though the input goes through bin/.., so the chosen path comes back normalized.
  const std::vector<Row> rows = {
      {"", false, std::nullopt},
      {"", true, beside},
      {" \t" + named.string() + " \n", true, named},
      {(dir / "missing").string(), true, beside},
      {(dir / "a folder").string(), true, beside},
      {(dir / "a folder").string(), false, std::nullopt},
      {(dir / "bin" / ".." / "named desk").string(), false, named},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.app_exe + (row.desk_beside ? " + beside" : ""));
    // The bin folder is rebuilt for each row, so a desk written beside the bridge in one row
    // cannot leak into the next.
    fs::remove_all(bridge_dir);
    fs::create_directories(bridge_dir);
    if (row.desk_beside) write_file(beside, "x");
    WorkbenchSettings s;
    s.bridge_dir = bridge_dir;
    s.app_exe = row.app_exe;
    WorkbenchClient client(s, spawner);
    EXPECT_EQ(client.candidate_app(), row.expected);
  }
}

// query_suffix keeps members in the order given and skips nulls. An empty object or a null query
// gives an empty string with no '?'. Strings are percent-encoded with space as '+', for example
// "a+b/c" becomes a%2Bb%2Fc. Non-string values appear as their JSON text, which is encoded the
// same way.
TEST(WorkbenchClientQuery, MembersInOrderWithoutNulls) {
  const std::vector<std::pair<Json, std::string>> rows = {
      {{{"today", true}, {"saved", false}, {"limit", 100}}, "?today=true&saved=false&limit=100"},
      {{{"a", nullptr}, {"b", nullptr}}, ""},
      {Json::object(), ""},
      {nullptr, ""},
      {{{"account", "账号 a+b/c"}}, "?account=%E8%B4%A6%E5%8F%B7+a%2Bb%2Fc"},
      {{{"limit", -5}, {"ratio", 2.5}, {"ids", Json::array({"v1", "v2"})}},
       "?limit=-5&ratio=2.5&ids=%5B%22v1%22%2C%22v2%22%5D"},
  };
  for (const auto& [query, expected] : rows) EXPECT_EQ(query_suffix(query), expected) << query.dump();
}

// With no value the port is 18440. Surrounding spaces are accepted. Only plain decimal digits in
// the range 1 to 65535 parse; a sign, a fraction, an exponent, zero or overflow each give a
// non-empty error.
TEST(WorkbenchClientPort, WholeNumbersOneTo65535) {
  EXPECT_EQ(parse_port(std::nullopt).port, 18440);
  EXPECT_EQ(parse_port(std::string("18441")).port, 18441);
  EXPECT_EQ(parse_port(std::string(" 65535 ")).port, 65535);
  for (const char* bad : {"", "0", "65536", "-1", "+80", "12.5", "1e3", "99999999999"}) {
    EXPECT_NE(parse_port(std::string(bad)).error, "") << bad;
  }
}

}  // namespace
}  // namespace tav::bridge
