/*
 * Keeps a list of secrets under a mutex and replaces every occurrence of each in a text with the
 * mask, longest secret first.
 */
#include "common/secret_mask.h"

#include <algorithm>

namespace tav {

void SecretMask::set(std::vector<std::string> secrets) {
  // Empty secrets are dropped, since find would match an empty one at every position.
  secrets.erase(std::remove_if(secrets.begin(), secrets.end(), [](const std::string& s) { return s.empty(); }),
                secrets.end());
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const std::lock_guard<std::mutex> lock(mutex_);
  secrets_ = std::move(secrets);
}

std::string SecretMask::redact(std::string text) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& secret : secrets_) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), SECRET_MASK);
      // The search resumes after the inserted mask, so a secret found inside the mask itself is
      // not matched again.
      at += std::char_traits<char>::length(SECRET_MASK);
    }
  }
  return text;
}

}  // namespace tav
