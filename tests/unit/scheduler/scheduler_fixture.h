#pragma once
// A started App with a usable browser file, accounts with quotas and today's videos.
#include <string>

#include "common/paths.h"
#include "tests/support/app_fixture.h"

namespace tav::testing {

struct SchedulerFixture {
  AppFixture f;
  App& app;
  Scheduler& scheduler;
  std::string browser;

  SchedulerFixture() : app(f.start()), scheduler(testing::AppSeam::scheduler(app)) {
    f.clock.set_local("2026-01-02 10:00:00");
    browser = path_text(f.home.path() / "chrome");
    write_file(f.home.path() / "chrome", "");
    testing::AppSeam::browsers(app).choose_browser(browser);
  }

  // An account with a stored quota; `today` videos recorded today.
  std::string add(const std::string& name, long long limit, bool enabled = true, int today = 0) {
    const std::string id = testing::AppSeam::accounts(app).create_account(name)["id"].get<std::string>();
    testing::AppSeam::accounts(app).set_account_quota(id, limit, enabled);
    for (int i = 0; i < today; ++i) record_video(id);
    return id;
  }

  void record_video(const std::string& account_id, const std::string& created_at = {}) {
    Json& videos = RecordSeam::videos(testing::AppSeam::videos(app));
    videos.push_back(Json{{"id", "video_" + std::to_string(videos.size())},
                          {"account_id", account_id},
                          {"created_at", created_at.empty() ? f.clock.local_time_text() : created_at}});
  }

  std::string domestic() const { return testing::AppSeam::browsers(app).sites().domestic_url; }

  // Start address of every started browser, in start order.
  std::vector<std::string> started_urls() const {
    std::vector<std::string> urls;
    for (const auto& r : f.spawner.started) urls.push_back(r.argv.at(8));
    return urls;
  }
  // The account id of every started browser (its profile folder), in start order.
  std::vector<std::string> started_ids() const {
    std::vector<std::string> ids;
    const std::string prefix = "--user-data-dir=";
    for (const auto& r : f.spawner.started)
      ids.push_back(path_text(u8_path(r.argv.at(1).substr(prefix.size())).filename()));
    return ids;
  }

  int& running_tasks() { return RecordSeam::running_tasks(scheduler); }
  Json& settings() { return RecordSeam::scheduler_settings(testing::AppSeam::scheduler_settings(app)); }

  Json stored() const { return read_json(app.data().scheduler_file(), Json()); }
};

}  // namespace tav::testing
