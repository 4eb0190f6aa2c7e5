#pragma once
// A refusal of the local server with its HTTP status. Handlers throw it; the request handler
// turns it into the reply {"ok": false, "error": what()} in one place.
#include <stdexcept>
#include <string>

namespace tav {

struct HttpError : std::runtime_error {
  HttpError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

}  // namespace tav
