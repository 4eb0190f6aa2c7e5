#pragma once
// What the main window works with: the subsystems it shows and the application's commands.
// The window never sees App itself.
#include <filesystem>
#include <functional>

namespace tav {

class AccountRegistry;
class BrowserLauncher;
class DiagnosticsExport;
struct Context;

struct WindowServices {
  Context& ctx;
  AccountRegistry& accounts;
  BrowserLauncher& browsers;
  // Activates a picked folder; throws and keeps the previous root on failure.
  std::function<void(const std::filesystem::path&)> choose_data_root;
  std::function<void(bool manual)> check_for_updates;
  // The window's close button: to the tray.
  std::function<void()> on_close;
  // "导出诊断包".
  DiagnosticsExport& diagnostics_export;
};

}  // namespace tav
