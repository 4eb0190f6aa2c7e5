#pragma once
// Where the update client's settings come from: the service address is built in and may be
// overridden in launcher_settings.json; the signature key is only ever the built-in one.
#include <filesystem>
#include <string>

#include "common/crypto.h"
#include "common/json_store.h"
#include "desk/update/update_manager.h"

namespace tav {

inline constexpr const char* UPDATE_BASE_URL_SETTING = "update_base_url";

// The build option TAVRINE_UPDATE_BASE_URL ("" when the build names none).
std::string default_update_base_url();
// The setting when it is a non-empty text, else the built-in address.
std::string update_base_url(const Json& settings);

// JWK coordinates (base64url, 32 bytes each) as a key; empty coordinates when either is unusable.
P256PublicKey p256_key_from_jwk(const std::string& x, const std::string& y);
// The build options TAVRINE_UPDATE_KEY_X / TAVRINE_UPDATE_KEY_Y.
P256PublicKey built_in_update_key();

// "OrlentaMultiLauncher/updates" in LOCALAPPDATA, or in the system's temporary folder.
std::filesystem::path default_updates_dir();

// The real program's client configuration, before the settings are read.
UpdateConfig default_update_config();

}  // namespace tav
