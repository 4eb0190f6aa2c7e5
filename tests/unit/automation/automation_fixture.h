#pragma once
// A started App with accounts, a stand-in browser executable and project folders on disk, for
// driving project automation on the manual loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/json_store.h"
#include "desk/automation/project_automation.h"
#include "tests/support/app_fixture.h"

namespace tav::testing {

class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override;

 public:
  App& app() { return *f.app; }
  WorkbenchState& state() { return f.app->state(); }
  JobStore& store() { return testing::AppSeam::jobs(*f.app); }
  JobQueue& queue() { return testing::AppSeam::automation(*f.app).jobs(); }
  AutomationProtocol& protocol() { return testing::AppSeam::automation(*f.app).protocol(); }
  Json& jobs() { return RecordSeam::jobs(store()); }
  bool& project_running() { return RecordSeam::project_running(store()); }
  bool& project_launching() { return RecordSeam::project_launching(store()); }
  int& running_tasks() { return RecordSeam::running_tasks(testing::AppSeam::scheduler(*f.app)); }
  Json& job(std::size_t i) { return jobs().at(i); }

  // A registered account with the given daily limit; returns its id.
  std::string add_account(const std::string& name, long long limit = 3);
  // A group folder: a prompt declaring `segments` segments, an image and an audio file.
  std::filesystem::path make_group(const std::filesystem::path& folder, int segments = 2);
  // A project folder with groups {prefix}1..{prefix}n. Group names count across projects
  // started without a project record, so unrelated runs use their own prefix.
  std::filesystem::path make_project(const std::string& name, int groups, const std::string& prefix = "G");

  Json start(Json request);
  Json status(const Json& job, const std::string& status, Json extra = Json::object());
  Json poll(const std::string& account_id) { return protocol().poll(account_id); }
  // The message of the UserError `fn` throws; "" when it throws none.
  static std::string failure(const std::function<void()>& fn);
  // Marks the job as having captured `count` videos (what the video library writes).
  void capture(std::size_t index, long long count);
  std::size_t spawned() const { return f.spawner.started.size(); }
  std::string spawned_account(std::size_t i) const;

  AppFixture f;
  std::filesystem::path browser;
};

}  // namespace tav::testing
