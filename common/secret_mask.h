#pragma once
// Texts that must never reach a file or a screen (the control token, the automation key): each
// occurrence is blanked before a line is kept. Thread-safe: the diagnostics write from any thread.
#include <mutex>
#include <string>
#include <vector>

namespace tav {

inline constexpr const char* SECRET_MASK = "***";

class SecretMask {
 public:
  void set(std::vector<std::string> secrets);
  // Every secret in `text` replaced by SECRET_MASK.
  std::string redact(std::string text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> secrets_;  // the longer first, so one that contains another is blanked whole
};

}  // namespace tav
