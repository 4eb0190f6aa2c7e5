#pragma once
// The control actions by name: the interface between the local server and the subsystems. The
// server queues requests; the UI thread runs them here. Each subsystem registers its own actions.
#include <functional>
#include <map>
#include <string>

#include "common/json_store.h"

namespace tav {

class ActionTable {
 public:
  using Handler = std::function<Json(const Json& payload)>;

  void add(const std::string& action, Handler handler) { handlers_[action] = std::move(handler); }
  bool has(const std::string& action) const { return handlers_.count(action) != 0; }

  // Runs one action; throws UserError for an unknown name and whatever the action throws.
  Json handle(const std::string& action, const Json& payload) const;

  // The reply envelope: {"ok": true, "result": ...}, or {"ok": false, "status": 400|500, "error": ...}.
  // UserError and file-system failures are 400; anything else is 500.
  Json envelope(const std::string& action, const Json& payload) const;

 private:
  std::map<std::string, Handler> handlers_;
};

}  // namespace tav
