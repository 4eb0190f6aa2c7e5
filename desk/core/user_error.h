#pragma once
#include <string>

#include "desk/core/operation_error.h"

namespace tav {

// A failure meant for the user; `what()` is the Chinese message shown or answered with 400.
struct UserError : OperationError {
  explicit UserError(const std::string& message) : OperationError(ErrorKind::user_error, message) {}
};

}  // namespace tav
