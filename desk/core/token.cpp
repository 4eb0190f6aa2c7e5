/*
 * Keeps one control token per settings folder and derives a second key from it. A stored token is
 * returned when its trimmed content is valid UTF-8 and passes valid_token. Otherwise a new token
 * is written to a sibling .tmp file limited to its owner, and that file is renamed over the token
 * file. The derived key depends only on the token and a fixed label.
 */
#include "desk/core/token.h"

#include <fstream>
#include <sstream>

#include "common/crypto.h"
#include "common/paths.h"
#include "common/text.h"
#include "desk/core/config.h"

namespace tav {

namespace fs = std::filesystem;

namespace {

// Identifies the extension; never sent or shown. Exactly 26 ASCII characters.
constexpr char kAutomationLabel[] = "tavrine-orlenta-automation";
static_assert(sizeof(kAutomationLabel) - 1 == 26);

// Accepts 48 or more hex digits of either case, so the 64 digits written below pass, while a
// shorter or empty file fails.
bool valid_token(const std::string& token) {
  if (token.size() < 48) return false;
  for (char c : token) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::string ensure_control_token(const fs::path& settings_home) {
  fs::create_directories(settings_home);
  const fs::path file = settings_home / CONTROL_TOKEN_FILE_NAME;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream buf;
      buf << in.rdbuf();
      const std::string raw = buf.str();
      if (!in.bad() && is_valid_utf8(raw)) {
        std::string token = trim(raw);
        if (valid_token(token)) return token;
      }
    }
  }
  std::string token = random_hex(32);
  fs::path tmp = file;
  tmp.replace_extension(".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw fs::filesystem_error("cannot write", tmp, std::make_error_code(std::errc::permission_denied));
    restrict_to_owner(tmp);
    out << token;
    out.flush();
    if (!out) throw fs::filesystem_error("cannot write", tmp, std::make_error_code(std::errc::io_error));
  }
  fs::rename(tmp, file);
  return token;
}

std::string derive_automation_key(const std::string& control_token) {
  return hmac_sha256_hex(control_token, kAutomationLabel);
}

}  // namespace tav
