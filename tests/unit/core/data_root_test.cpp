/*
 * Starts the app through AppFixture and checks what it does with the settings folder and the data
 * root. The first start writes launcher_settings.json and lays out profiles and the bundled
 * extension. Damaged store files fall back to empty values of their type, and jobs cut off mid-run
 * are paused and saved back. Temporaries left by saves in either folder are removed at start.
 * Switching the data root reloads that root's stores and records it in the settings, a failed
 * switch leaves the previous root in force, and a tampered extension makes start throw before any
 * pump timer is armed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_store.h"
#include "common/paths.h"
#include "tests/support/app_fixture.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::read_file;
using testing::write_file;

TEST(DataRoot, FirstStartWritesSettingsAndPreparesTheRoot) {
  AppFixture f;
  f.start();
  const Json settings = read_json(f.config.settings_home / "launcher_settings.json", nullptr);
  ASSERT_TRUE(settings.is_object());
  EXPECT_TRUE(settings.contains("browser_kind"));
  EXPECT_TRUE(settings.contains("browser_path"));
  EXPECT_EQ(settings["data_root"], path_text(f.data_root()));
  EXPECT_TRUE(fs::is_directory(f.data_root() / "profiles"));
  EXPECT_TRUE(fs::is_regular_file(f.data_root() / "extension/orlenta-v1.4.3.5-uploadfix4/manifest.json"));
  // The server's start-up status follows the data root's.
  ASSERT_GE(f.listener.statuses.size(), 2u);
  EXPECT_EQ(f.listener.statuses[1], "数据目录：" + path_text(f.data_root()));
}

// A top-level array is not the object the settings need, so the file is replaced. A valid object
// keeps keys the app does not use, such as mine, together with their nesting.
TEST(DataRoot, BrokenSettingsAreReplacedAndUnknownKeysSurvive) {
  {
    AppFixture f;
    write_file(f.config.settings_home / "launcher_settings.json", "[1, 2]");
    f.start();
    EXPECT_TRUE(read_json(f.config.settings_home / "launcher_settings.json", nullptr).is_object());
  }
  {
    AppFixture f;
    write_file(f.config.settings_home / "launcher_settings.json", R"({"mine": {"x": "保留"}, "browser_kind": "edge"})");
    f.start();
    const std::string text = read_file(f.config.settings_home / "launcher_settings.json");
    const std::string list = format_json(Json::array({1}));  // "[<line end>  1<line end>]"
    // The first space is the indent before the 1, so the characters between '[' and that space are
    // the line end the writer uses. This keeps the check free of a fixed "\n" or "\r\n".
    const std::string end = list.substr(1, list.find(' ') - 1);
    // Two spaces of indent per level: the nested x sits four spaces in, and its closing brace two.
    EXPECT_NE(text.find("\"mine\": {" + end + "    \"x\": \"保留\"" + end + "  }"), std::string::npos) << text;
  }
}

// The list stores (accounts, videos and projects) become empty arrays whether the file has the
// wrong type, cannot be parsed or is a bare string. Scheduler settings keep a valid concurrency,
// but a quotas value that is not an object turns into an empty object.
TEST(DataRoot, StoresFallBackByType) {
  AppFixture f;
  const fs::path root = f.data_root();
  write_file(root / "accounts.json", R"({"not": "a list"})");
  write_file(root / "videos.json", "garbage");
  write_file(root / "scheduler_settings.json", R"({"quotas": [1, 2], "concurrency": 2})");
  write_file(root / "projects.json", "\"text\"");
  App& app = f.start();
  EXPECT_EQ(testing::AppSeam::accounts(app).records(), Json::array());
  EXPECT_EQ(testing::AppSeam::videos(app).records(), Json::array());
  EXPECT_EQ(testing::AppSeam::projects(app).records(), Json::array());
  EXPECT_EQ(testing::AppSeam::scheduler_settings(app).values(), (Json{{"quotas", Json::object()}, {"concurrency", 2}}));

  // A second fixture: a top-level array in the scheduler settings leaves only the quotas default.
  AppFixture g;
  write_file(g.data_root() / "scheduler_settings.json", "[]");
  EXPECT_EQ(testing::AppSeam::scheduler_settings(g.start()).values(), (Json{{"quotas", Json::object()}}));
}

// ready, uploading, launching and preparing become paused, while submitted, error and generating
// stay as they were; the job runner is not started.
TEST(DataRoot, InterruptedJobsArePausedAndWrittenBack) {
  AppFixture f;
  Json jobs = Json::array();
  for (const char* status : {"ready", "uploading", "submitted", "error", "launching", "preparing", "generating"}) {
    jobs.push_back(Json{{"id", std::string("job_") + status}, {"status", status}, {"prompt", "中文"}});
  }
  write_file(f.data_root() / "project_jobs.json", compact_json(jobs));
  App& app = f.start();
  std::vector<std::string> statuses;
  for (const auto& j : testing::AppSeam::jobs(app).records()) statuses.push_back(j["status"]);
  const std::vector<std::string> expected = {"paused", "paused", "submitted", "error",
                                             "paused", "paused", "generating"};
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(read_json(f.data_root() / "project_jobs.json", nullptr), testing::AppSeam::jobs(app).records());
  // Read as raw text: the prompt must be written as UTF-8 rather than as escape sequences.
  EXPECT_NE(read_file(f.data_root() / "project_jobs.json").find("中文"), std::string::npos);
  EXPECT_FALSE(testing::AppSeam::jobs(app).running());
}

// After the switch, the accounts come from the other root and a save writes only there, which
// leaves acc_1 in the first root. The settings now name the other root.
TEST(DataRoot, SwitchingKeepsEachRootsStores) {
  AppFixture f;
  write_file(f.data_root() / "accounts.json", R"([{"id": "acc_1", "name": "账号001"}])");
  App& app = f.start();
  const fs::path other = f.home.path() / "other";
  write_file(other / "accounts.json", R"([{"id": "acc_2", "name": "账号002"}])");
  app.choose_data_root(other);
  EXPECT_EQ(testing::AppSeam::accounts(app).records()[0]["id"], "acc_2");
  testing::AppSeam::accounts(app).save();
  EXPECT_EQ(read_json(f.data_root() / "accounts.json", nullptr)[0]["id"], "acc_1");
  EXPECT_EQ(read_json(f.config.settings_home / "launcher_settings.json", nullptr)["data_root"], path_text(other));
}

TEST(DataRoot, FailedSwitchKeepsThePreviousRootActive) {
  AppFixture f;
  write_file(f.data_root() / "accounts.json", R"([{"id": "acc_1", "name": "账号001"}])");
  App& app = f.start();
  // A file where the new root's folder must be created.
  write_file(f.home.path() / "blocked", "x");
  EXPECT_ANY_THROW(app.choose_data_root(f.home.path() / "blocked"));
  EXPECT_EQ(app.state().data_root, f.data_root());
  EXPECT_EQ(testing::AppSeam::accounts(app).records()[0]["id"], "acc_1");
  // Adding a record through RecordSeam and then saving shows the store still writes to the first
  // root, which now holds two records.
  testing::RecordSeam::accounts(testing::AppSeam::accounts(app)).push_back(Json{{"id", "acc_new"}});
  testing::AppSeam::accounts(app).save();
  EXPECT_EQ(read_json(f.data_root() / "accounts.json", nullptr).size(), 2u);
  EXPECT_EQ(read_json(f.config.settings_home / "launcher_settings.json", nullptr)["data_root"],
            path_text(f.data_root()));
}

// The resources are copied so the tampered manifest stays out of the built tree. make builds the
// app without starting it, so the throw can be caught from start itself.
TEST(DataRoot, StartUpFailsOnDamagedExtension) {
  AppFixture f;
  testing::TempDir resources;
  fs::copy(testing::built_resource_dir(), resources.path(), fs::copy_options::recursive);
  write_file(resources / "bundled_extension/manifest.json", "{\"tampered\": true}");
  f.config.resource_dir = resources.path();
  App& app = f.make();
  try {
    app.start();
    FAIL() << "start-up must be abandoned";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "程序资源已损坏或被修改：manifest.json");
  }
  EXPECT_EQ(f.loop.pending_timers(), 0u) << "no pump armed after a failed start";
}

// Only the .tmp names the saves use are removed, in the data root and the settings folder alike;
// notes.tmp has no store behind it and stays.
TEST(DataRoot, TemporariesOfAnEndedSaveAreRemovedAtStart) {
  AppFixture f;
  const char* const stray[] = {"accounts.json.tmp",     "videos.json.tmp",   "scheduler_settings.json.tmp",
                               "project_jobs.json.tmp", "projects.json.tmp", "videos.journal.tmp"};
  for (const char* name : stray) write_file(f.data_root() / name, "[half");
  write_file(f.config.settings_home / "launcher_settings.json.tmp", "{half");
  write_file(f.config.settings_home / "codex_control_token.tmp", "abc");
  write_file(f.data_root() / "notes.tmp", "the user's");
  f.start();
  for (const char* name : stray) EXPECT_FALSE(fs::exists(f.data_root() / name)) << name;
  EXPECT_FALSE(fs::exists(f.config.settings_home / "launcher_settings.json.tmp"));
  EXPECT_FALSE(fs::exists(f.config.settings_home / "codex_control_token.tmp"));
  EXPECT_TRUE(fs::exists(f.data_root() / "notes.tmp")) << "only what the saves leave behind";
}

}  // namespace
}  // namespace tav
