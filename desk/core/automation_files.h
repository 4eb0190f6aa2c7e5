#pragma once
// What the extension's file and clipboard routes need from project automation. These calls run
// on HTTP request threads, so an implementation must read only its own consistent view of a job.
#include <filesystem>
#include <string>

#include "common/json_store.h"

namespace tav {

class AutomationFiles {
 public:
  virtual ~AutomationFiles() = default;

  // The attachment file to stream; `index` -1 when the request named none.
  // Any exception's message becomes the route's failure text.
  virtual std::filesystem::path get_automation_asset(const std::string& job_id, const std::string& account_id,
                                                     long long index) = 0;
  // Members beside "ok": "chars" and "sha256".
  virtual Json copy_automation_prompt_to_clipboard(const std::string& job_id, const std::string& account_id) = 0;
  // Members beside "ok": "name", "index" and "path".
  virtual Json copy_automation_asset_to_clipboard(const std::string& job_id, const std::string& account_id,
                                                  long long index) = 0;
};

}  // namespace tav
