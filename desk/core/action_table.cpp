/*
 * Dispatches a named control action to its registered handler and wraps the outcome in a JSON
 * envelope. Any std::exception becomes a failure reply and is noted in diagnostics at a level
 * chosen by its error kind.
 */
#include "desk/core/action_table.h"

#include "desk/core/user_error.h"

namespace tav {

Json ActionTable::handle(const std::string& action, const Json& payload) const {
  auto it = handlers_.find(action);
  if (it == handlers_.end()) throw UserError("不支持的控制操作：" + action);
  // A null payload is replaced by an empty object, so handlers can read members without a null
  // check.
  return it->second(payload.is_null() ? Json::object() : payload);
}

Json ActionTable::envelope(const std::string& action, const Json& payload) const {
  try {
    Json result = handle(action, payload);
    Json reply = Json::object();
    reply["ok"] = true;
    reply["result"] = std::move(result);
    return reply;
  } catch (const std::exception& e) {
    const ErrorKind kind = error_kind(e);
    // User errors are noted as info, internal errors as error, and every other kind as warning.
    diagnostics_->caught("control action " + action, e,
                         kind == ErrorKind::user_error ? DiagnosticLevel::info
                         : kind == ErrorKind::internal ? DiagnosticLevel::error
                                                       : DiagnosticLevel::warning);
    return failure_envelope(e);
  }
}

Json failure_envelope(const std::exception& error) {
  return Json{{"ok", false}, {"status", http_status(error_kind(error))}, {"error", error_message(error)}};
}

}  // namespace tav
