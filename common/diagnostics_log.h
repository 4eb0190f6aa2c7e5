#pragma once
// The diagnostics channel on spdlog: one file per day, "{name}-YYYY-MM-DD.log" in the logs folder
// of the data root, UTF-8, written by a thread of its own so no caller waits for the disk. A day's
// file stops growing at its limit (one line says so); files older than the days kept are deleted
// when a day's file is first opened. Secrets are blanked before a line is queued. Lines written
// before the folder is known wait in memory (at most DIAGNOSTICS_EARLY_LINES); a program that never
// learns it (a second start, which must write nothing) keeps them nowhere.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostics.h"

namespace tav {

inline constexpr const char* LOGS_FOLDER_NAME = "logs";
inline constexpr int DIAGNOSTICS_DAYS_KEPT = 14;
inline constexpr std::uintmax_t DIAGNOSTICS_DAY_LIMIT = std::uintmax_t{10} * 1024 * 1024;
inline constexpr std::size_t DIAGNOSTICS_EARLY_LINES = 1000;

// The program names of the files in the logs folder.
inline constexpr const char* DESK_DIAGNOSTICS_NAME = "diagnostics";
inline constexpr const char* BRIDGE_DIAGNOSTICS_NAME = "bridge";
inline constexpr const char* UPDATER_DIAGNOSTICS_NAME = "updater";

struct DiagnosticsLogOptions {
  std::uintmax_t day_limit = DIAGNOSTICS_DAY_LIMIT;
  int days_kept = DIAGNOSTICS_DAYS_KEPT;
};

class DiagnosticsLog final : public Diagnostics {
 public:
  explicit DiagnosticsLog(std::string name, DiagnosticsLogOptions options = {});
  // Writes what is queued, then lets the writer go.
  ~DiagnosticsLog() override;
  DiagnosticsLog(const DiagnosticsLog&) = delete;
  DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

  void write(DiagnosticLevel level, std::string_view where, std::string_view text) override;
  void set_folder(const std::filesystem::path& folder) override;
  void flush() override;
  void set_secrets(std::vector<std::string> secrets) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "{name}-YYYY-MM-DD.log".
std::string diagnostics_file_name(const std::string& name, const std::string& date);

// The logs folder of the data root that launcher_settings.json in `settings_home` names, or of
// the default data root: where the bridge and the updater write beside the desk. Nothing when that
// data root does not exist (no desk ever ran there): the helpers create no data root of their own.
std::optional<std::filesystem::path> existing_logs_folder(const std::filesystem::path& settings_home);

}  // namespace tav
