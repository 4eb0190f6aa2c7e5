#pragma once
#include <stdexcept>
#include <string>

namespace tav {

// A failure meant for the user; `what()` is the Chinese message shown or answered with 400.
struct UserError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tav
