/*
 * Implements the helpers of the project-automation test fixture. `SetUp` starts the app, then
 * writes a small shell-script file and registers it as the chrome browser so launches have a path
 * to run. Other helpers create accounts with enabled quotas and write project folders of prompt,
 * image and audio groups. They also drive the job queue and the automation protocol through the
 * request and reply converters. Spawned launches are inspected through the fixture spawner's
 * `started` list.
 */
#include "tests/unit/automation/automation_fixture.h"

#include "common/paths.h"
#include "desk/accounts/account_registry.h"
#include "desk/core/user_error.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {

namespace fs = std::filesystem;

void AutomationTest::SetUp() {
  f.start();
  browser = f.home / "browser" / "chrome";
  write_file(browser, "#!/bin/sh\n");
  // The browser choice is written straight into the app state rather than going through a chooser.
  state().browser_paths["chrome"] = path_text(browser);
  state().browser_kind = "chrome";
}

std::string AutomationTest::add_account(const std::string& name, long long limit) {
  const Json record = testing::AppSeam::accounts(app()).create_account(name);
  const std::string id = record["id"].get<std::string>();
  // The quota is always stored as enabled.
  testing::AppSeam::accounts(app()).set_account_quota(id, limit, true);
  return id;
}

fs::path AutomationTest::make_group(const fs::path& folder, int segments) {
  // With zero segments, the prompt has plain text and no segment markers. Otherwise it gets one
  // marker line per segment, numbered i/n, e.g. "1/2" and "2/2".
  std::string prompt = segments == 0 ? "镜头与画面说明\n" : "";
  for (int i = 1; i <= segments; ++i) {
    prompt += "【分镜段落" + std::to_string(i) + "/" + std::to_string(segments) + "】镜头" + std::to_string(i) + "\n";
  }
  write_file(folder / u8_path("分镜词.txt"), prompt);
  write_file(folder / "01.png", "png-bytes");
  write_file(folder / "02.mp3", "mp3-bytes");
  return folder;
}

fs::path AutomationTest::make_project(const std::string& name, int groups, const std::string& prefix) {
  const fs::path root = f.home / "projects" / u8_path(name);
  for (int g = 1; g <= groups; ++g) make_group(root / u8_path(prefix + std::to_string(g)));
  return root;
}

// The Json request is converted to a typed request, and the queue's typed reply is converted back
// to Json.
Json AutomationTest::start(Json request) { return start_reply(queue().start(start_request(request))); }

Json AutomationTest::status(const Json& job, const std::string& status, Json extra) {
  // These three keys overwrite any of the same name in `extra`.
  extra["job_id"] = job["id"];
  extra["account_id"] = job["account_id"];
  extra["status"] = status;
  return status_reply_json(protocol().report(status_report(extra)));
}

std::string AutomationTest::failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

void AutomationTest::capture(std::size_t index, long long count) {
  job(index)["captured_video_count"] = count;
  protocol().job_videos_recorded(job(index)["id"].get<std::string>());
}

// `at(i)` throws for an index past the number of launches. The result is the last path component
// of `--user-data-dir`, i.e. the profile folder's name, or "" when no such argument was passed.
std::string AutomationTest::spawned_account(std::size_t i) const {
  for (const auto& arg : f.spawner.started.at(i).argv) {
    const std::string prefix = "--user-data-dir=";
    if (arg.rfind(prefix, 0) == 0) return path_text(u8_path(arg.substr(prefix.size())).filename());
  }
  return "";
}

}  // namespace tav::testing
