/*
 * Sorts exceptions into failure kinds, maps kinds to HTTP statuses, and builds the text that
 * answers carry.
 */
#include "desk/core/operation_error.h"

#include <filesystem>
#include <system_error>

namespace tav {

ErrorKind error_kind(const std::exception& error) {
  if (const auto* typed = dynamic_cast<const OperationError*>(&error)) return typed->kind;
  // filesystem_error derives from system_error, so disk and folder failures are reported as the
  // user's to fix, with status 400.
  if (dynamic_cast<const std::system_error*>(&error)) return ErrorKind::user_error;  // filesystem_error too
  return ErrorKind::internal;
}

int http_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::user_error:
      return 400;
    case ErrorKind::unauthorized:
      return 401;
    case ErrorKind::not_found:
      return 404;
    case ErrorKind::conflict:
      return 409;
    case ErrorKind::unavailable:
      return 503;
    case ErrorKind::timed_out:
      return 504;
    // internal falls out of the switch to 500, and so does any value not listed.
    case ErrorKind::internal:
      break;
  }
  return 500;
}

std::string error_message(const std::exception& error) {
  // Only internal faults get the prefix; every other kind passes what() through unchanged.
  if (error_kind(error) == ErrorKind::internal) return std::string("主程序处理失败：") + error.what();
  return error.what();
}

}  // namespace tav
