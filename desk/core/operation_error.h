#pragma once
// Why an operation failed, as a kind the callers can act on. The control API answers each kind
// with one HTTP status (http_status); the windows show what() as it is.
#include <exception>
#include <stdexcept>
#include <string>

namespace tav {

enum class ErrorKind {
  user_error,    // the request or the user's files are wrong: the message says what to change
  unauthorized,  // a credential is missing or wrong
  not_found,     // what the request names does not exist
  conflict,      // the request clashes with the state of a record
  unavailable,   // the program cannot take it now (closing, full)
  timed_out,     // the program did not answer in time
  internal,      // a fault of the program
};

struct OperationError : std::runtime_error {
  OperationError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  ErrorKind kind;
};

// The kind of any failure: an OperationError's own; file-system and system failures are the
// user's (a folder that cannot be read, a disk that is full); anything else is internal.
ErrorKind error_kind(const std::exception& error);

// The one mapping of failure kinds to HTTP statuses.
int http_status(ErrorKind kind);

// The text an answer carries: internal faults say that the program failed.
std::string error_message(const std::exception& error);

}  // namespace tav
