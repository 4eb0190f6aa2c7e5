#pragma once
// A refusal of a request as the wire brought it (cut off, too large, malformed framing): its
// status is the reading's own. Every other refusal is an OperationError of some ErrorKind; the
// request handler turns both into the reply {"ok": false, "error": what()} in one place.
#include <string>

#include "desk/core/operation_error.h"

namespace tav {

struct HttpError : OperationError {
  HttpError(int status, const std::string& message) : OperationError(ErrorKind::user_error, message), status(status) {}
  int status;
};

}  // namespace tav
