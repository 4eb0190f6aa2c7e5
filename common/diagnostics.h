#pragma once
// The diagnostics channel: internal events for a support person, never shown to the user. Every
// program writes here what it caught and went on after, with the place and the original (English)
// text that the user was spared. Implementations are thread-safe: the UI, request, download and
// update threads all write here.
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

enum class DiagnosticLevel { debug, info, warning, error, critical };

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // Any thread. `where` names the place ("video pump", "App::exit_application").
  virtual void write(DiagnosticLevel level, std::string_view where, std::string_view text) = 0;
  // The folder the files go to from now on (the data root's "logs"); nothing for a channel
  // without files.
  virtual void set_folder(const std::filesystem::path& /*folder*/) {}
  // Blocks until every line written before the call is in its file (before an export reads it).
  virtual void flush() {}
  // Texts blanked in every line from now on (the control token, the automation key).
  // NOLINTNEXTLINE(performance-unnecessary-value-param): a sink; the log keeps its own copy
  virtual void set_secrets(std::vector<std::string> /*secrets*/) {}

  void info(std::string_view where, std::string_view text) { write(DiagnosticLevel::info, where, text); }
  void warning(std::string_view where, std::string_view text) { write(DiagnosticLevel::warning, where, text); }
  void error(std::string_view where, std::string_view text) { write(DiagnosticLevel::error, where, text); }
  // A failure that was caught and gone on after: its original text (failure_detail).
  void caught(std::string_view where, const std::exception& failure, DiagnosticLevel level = DiagnosticLevel::warning);
  // The same for `catch (...)`, where nothing more is known.
  void caught_unknown(std::string_view where, DiagnosticLevel level = DiagnosticLevel::error);
  // Inside a catch block of any kind: the exception being handled.
  void caught_current(std::string_view where, DiagnosticLevel level = DiagnosticLevel::warning);
};

// A channel that keeps nothing: bare test contexts and programs before their log is set up.
Diagnostics& no_diagnostics();

}  // namespace tav
