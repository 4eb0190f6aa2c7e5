/*
 * Builds the update client's default configuration from build options, the launcher settings and
 * the environment. Each build option falls back to an empty text when the build does not define
 * it. An unconfigured build therefore gets an empty base URL, meaning no service, and a key with
 * empty coordinates.
 */
#include "desk/update/update_settings.h"

#include <system_error>

#include "common/paths.h"
#include "desk/core/config.h"

#ifndef TAVRINE_UPDATE_BASE_URL
#define TAVRINE_UPDATE_BASE_URL ""
#endif
#ifndef TAVRINE_UPDATE_KEY_X
#define TAVRINE_UPDATE_KEY_X ""
#endif
#ifndef TAVRINE_UPDATE_KEY_Y
#define TAVRINE_UPDATE_KEY_Y ""
#endif

namespace tav {

namespace fs = std::filesystem;

std::string default_update_base_url() { return TAVRINE_UPDATE_BASE_URL; }

std::string update_base_url(const Json& settings) {
  const std::string configured = text_or_empty(member(settings, UPDATE_BASE_URL_SETTING));
  return configured.empty() ? default_update_base_url() : configured;
}

P256PublicKey p256_key_from_jwk(const std::string& x, const std::string& y) {
  const auto bx = base64url_decode(x);
  const auto by = base64url_decode(y);
  // If either coordinate fails to decode or is not exactly 32 bytes, the result is a
  // default-constructed key rather than a half-filled one.
  if (!bx || !by || bx->size() != 32 || by->size() != 32) return {};
  return P256PublicKey{*bx, *by};
}

P256PublicKey built_in_update_key() { return p256_key_from_jwk(TAVRINE_UPDATE_KEY_X, TAVRINE_UPDATE_KEY_Y); }

fs::path default_updates_dir() {
  const auto local = env_var("LOCALAPPDATA");
  // LOCALAPPDATA is used only when it is set and non-empty. Otherwise the system temporary folder
  // is used, and the home directory if even that cannot be found.
  if (local && !local->empty()) return u8_path(*local) / "OrlentaMultiLauncher" / "updates";
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = home_dir();
  return temp / "OrlentaMultiLauncher" / "updates";
}

UpdateConfig default_update_config() {
  UpdateConfig config;
  config.base_url = default_update_base_url();
  config.client_version = CLIENT_VERSION;
  config.public_key = built_in_update_key();
  config.updates_dir = default_updates_dir();
  return config;
}

}  // namespace tav
