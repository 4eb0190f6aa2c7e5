#pragma once
#include <filesystem>
#include <string>

namespace tav {

// Reads codex_control_token.txt in `settings_home`, or writes a new 64-hex-digit token
// (owner-only temp file, then rename). A valid token is returned as read and never rewritten.
std::string ensure_control_token(const std::filesystem::path& settings_home);

// HMAC-SHA256 of the extension label under the token, as 64 lower-case hex digits.
std::string derive_automation_key(const std::string& control_token);

}  // namespace tav
