/*
 * Gives Diagnostics its shared catch helpers, each ending in the virtual write, and a null channel
 * that discards every line.
 */
#include "common/diagnostics.h"

#include "common/error_text.h"

namespace tav {

namespace {

class NullDiagnostics final : public Diagnostics {
 public:
  void write(DiagnosticLevel /*level*/, std::string_view /*where*/, std::string_view /*text*/) override {}
};

}  // namespace

void Diagnostics::caught(std::string_view where, const std::exception& failure, DiagnosticLevel level) {
  write(level, where, failure_detail(failure));
}

void Diagnostics::caught_unknown(std::string_view where, DiagnosticLevel level) {
  write(level, where, "a failure that is no std::exception");
}

void Diagnostics::caught_current(std::string_view where, DiagnosticLevel level) {
  try {
    // Rethrowing sorts the handled exception by type. Called outside a catch block, a bare throw
    // ends the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    caught(where, e, level);
  } catch (...) {
    caught_unknown(where, level);
  }
}

Diagnostics& no_diagnostics() {
  static NullDiagnostics none;
  return none;
}

}  // namespace tav
