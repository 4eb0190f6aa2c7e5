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

void DataRoot::install_extension() { tav::install_extension(config_.resource_dir, state_.data_root); }

void DataRoot::activate(const fs::path& folder, const std::function<void()>& load_stores) {
  const fs::path root = absolute_resolved(expand_user(folder));
  fs::create_directories(root / "profiles");
  tav::install_extension(config_.resource_dir, root);

  state_.data_root = root;
  if (load_stores) load_stores();
  state_.settings["data_root"] = path_text(root);
  save_settings();
}

}  // namespace tav
