#pragma once
// The dialog-driven account commands of the launcher view: they ask, call the registry or the
// launcher, and show the outcome in message boxes titled after the command.
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "common/json_store.h"

namespace tav {
class AccountRegistry;
class BrowserLauncher;
struct Context;
}  // namespace tav

namespace tav::ui {

class AccountTable;

class AccountCommands {
 public:
  AccountCommands(AccountRegistry& accounts, BrowserLauncher& browsers, Context& ctx, AccountTable& table,
                  QWidget* dialog_parent);

  // Records of the selected rows, in registry order.
  std::vector<Json> selected_accounts() const;

  void new_account();
  void quick_new_and_launch();
  void rename_account();
  void delete_selected();
  void select_all();
  // `url` empty: each browser opens DOMESTIC_URL.
  void launch_selected(const std::string& url = {});
  // Picks an executable; returns the new browser line, or nothing when cancelled.
  bool choose_browser();
  void show_codex_connection_help();

  // Runs after the browser choice changed (the view redraws its toggles and path line).
  std::function<void(const std::string& label)> on_browser_changed;

 private:
  AccountRegistry& accounts_;
  BrowserLauncher& browsers_;
  Context& ctx_;
  AccountTable& table_;
  QWidget* parent_;
};

// The help text of "连接 Codex" for the bridge at `bridge_path`.
QString codex_help_text(const QString& bridge_path);

}  // namespace tav::ui
