#pragma once
// The update client: asks the update service for a release, downloads and verifies its package
// (size, SHA-256, ECDSA P-256 signature over the digest text) and hands it to TavrineUpdater.
// check() and download() block on the network: call them from background threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/crypto.h"
#include "common/diagnostics.h"
#include "common/json_store.h"
#include "common/process.h"
#include "common/version.h"
#include "desk/core/user_error.h"

namespace tav {

struct UpdateError : UserError {
  using UserError::UserError;
};

struct UpdateConfig {
  std::string base_url;  // "" = no service configured
  std::string channel = "stable";
  std::string client_version = VERSION;
  P256PublicKey public_key;
  std::filesystem::path updates_dir;
  long check_timeout_ms = 12000;
  long download_timeout_ms = 90000;  // connecting, and the longest silence while reading
};

// Called after every block with (bytes so far, expected size or 0).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

class UpdateManager {
 public:
  static constexpr std::size_t kBlockSize = 1048576;

  UpdateManager(UpdateConfig config, ProcessSpawner& spawner);

  // Must be set before the first check or download starts; not synchronised.
  void set_base_url(std::string base_url) { config_.base_url = std::move(base_url); }
  // Where the transfer failures behind "暂时无法连接更新服务器" are noted (libcurl's own words).
  void set_diagnostics(Diagnostics& diagnostics) { diagnostics_ = &diagnostics; }
  const UpdateConfig& config() const { return config_; }

  // The release record; throws UpdateError("暂时无法连接更新服务器").
  Json check() const;
  // Path of the verified package; throws UpdateError. No ".download" file survives a failure.
  std::filesystem::path download(const Json& release, const std::optional<std::filesystem::path>& destination,
                                 const DownloadProgress& progress) const;
  // Starts TavrineUpdater from `executable_dir`; throws UpdateError when it is missing.
  void launch_installer(const std::filesystem::path& package, const std::filesystem::path& executable_dir) const;

 private:
  std::string user_agent() const { return "TavrineWorkbench/" + config_.client_version; }

  UpdateConfig config_;
  ProcessSpawner& spawner_;
  Diagnostics* diagnostics_ = &no_diagnostics();
};

// Percent shown while downloading; nothing when the size is unknown.
std::optional<int> download_percent(std::uint64_t received, std::uint64_t expected);

// The text of the offer dialog.
std::string update_offer_text(const Json& release);

// Checks a base64url signature (raw r||s or DER) over the lower-case hex digest text.
bool verify_digest_signature(const P256PublicKey& key, const std::string& digest_hex, const std::string& signature);

}  // namespace tav
