#include "desk/core/data_root.h"

#include "common/paths.h"
#include "desk/core/extension.h"

namespace tav {

namespace fs = std::filesystem;

fs::path DataRoot::extension_root() const { return tav::extension_root(state_.data_root); }

void DataRoot::load_settings() {
  Json settings = read_json(settings_file(), Json::object());
  if (!settings.is_object()) settings = Json::object();
  state_.settings = std::move(settings);
  const std::string configured = text_or_empty(member(state_.settings, "data_root"));
  const fs::path root = configured.empty() ? config_.default_data_root : u8_path(configured);
  state_.data_root = absolute_resolved(expand_user(root));
}

void DataRoot::save_settings() {
  state_.settings["browser_kind"] = state_.browser_kind;
  const Json& path = member(state_.browser_paths, state_.browser_kind.c_str());
  state_.settings["browser_path"] = path.is_string() ? path : Json("");
  write_json(settings_file(), state_.settings);
}

void DataRoot::save_accounts() { write_json(accounts_file(), state_.accounts); }
void DataRoot::save_videos() { write_json(videos_file(), state_.videos); }
void DataRoot::save_scheduler_settings() { write_json(scheduler_file(), state_.scheduler_settings); }
void DataRoot::save_project_jobs() { write_json(project_jobs_file(), state_.project_jobs); }
void DataRoot::save_projects() { write_json(projects_file(), state_.projects); }

void DataRoot::install_extension() { tav::install_extension(config_.resource_dir, state_.data_root); }

namespace {

Json load_list(const fs::path& file) {
  Json value = read_json(file, Json::array());
  return value.is_array() ? value : Json::array();
}

}  // namespace

void DataRoot::activate(const fs::path& folder) {
  const fs::path root = absolute_resolved(expand_user(folder));
  fs::create_directories(root / "profiles");
  tav::install_extension(config_.resource_dir, root);

  state_.data_root = root;
  state_.accounts = load_list(accounts_file());
  state_.videos = load_list(videos_file());
  Json scheduler = read_json(scheduler_file(), Json::object());
  if (!scheduler.is_object()) scheduler = Json::object();
  if (!scheduler.contains("quotas") || !scheduler["quotas"].is_object()) scheduler["quotas"] = Json::object();
  state_.scheduler_settings = std::move(scheduler);
  state_.project_jobs = load_list(project_jobs_file());
  for (auto& job : state_.project_jobs) {
    if (!job.is_object()) continue;
    const std::string status = text_or_empty(member(job, "status"));
    if (status == "ready" || status == "launching" || status == "preparing" || status == "uploading") {
      job["status"] = "paused";
    }
  }
  state_.projects = load_list(projects_file());
  state_.project_running = false;
  save_project_jobs();
  state_.settings["data_root"] = path_text(root);
  save_settings();
}

}  // namespace tav
