#pragma once
// The control actions by name: the interface between the local server and the subsystems. The
// server queues requests; the UI thread runs them here. Each subsystem registers its own actions.
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "common/diagnostics.h"
#include "common/json_store.h"

namespace tav {

class ActionTable {
 public:
  using Handler = std::function<Json(const Json& payload)>;

  void add(const std::string& action, Handler handler) { handlers_[action] = std::move(handler); }
  bool has(const std::string& action) const { return handlers_.count(action) != 0; }

  // Runs one action; throws UserError for an unknown name and whatever the action throws.
  Json handle(const std::string& action, const Json& payload) const;

  // The reply envelope: {"ok": true, "result": ...}, or failure_envelope of what the action threw.
  Json envelope(const std::string& action, const Json& payload) const;

  // Where a failed action is noted (its name and the original text; never the payload).
  void set_diagnostics(Diagnostics& diagnostics) { diagnostics_ = &diagnostics; }

 private:
  std::map<std::string, Handler> handlers_;
  Diagnostics* diagnostics_ = &no_diagnostics();
};

// {"ok": false, "status": <the failure kind's HTTP status>, "error": <its message>}.
Json failure_envelope(const std::exception& error);

}  // namespace tav
