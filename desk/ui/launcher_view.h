#pragma once
// The launcher view of the main window: header, browser card, account toolbar, site bar,
// the account table. Commands go through AccountCommands; the window supplies the hooks.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "desk/ui/account_commands.h"
#include "desk/ui/account_table.h"
#include "desk/ui/flat_button.h"

namespace tav {
class AccountRegistry;
class BrowserLauncher;
struct Context;
}  // namespace tav

namespace tav::ui {

struct LauncherHooks {
  std::function<void()> choose_data_root;   // "📁  数据目录"
  std::function<void()> open_workbench;     // "▦  任务栏"
  std::function<void()> check_for_updates;  // "↻  检查更新" (manual)
  std::function<void()> export_diagnostics;  // "导出诊断包"
};

class LauncherView : public QWidget {
  Q_OBJECT
 public:
  LauncherView(AccountRegistry& accounts, BrowserLauncher& browsers, Context& ctx, LauncherHooks hooks,
               QWidget* parent = nullptr);
  ~LauncherView() override;

  // `refresh_accounts`: the table from the registry, in registry order.
  void refresh_accounts();
  // The Codex badge turns green for good once the bridge has talked to us.
  void set_codex_connected();
  // Shows the browser line and marks the chosen kind's toggle.
  void show_browser(const std::string& label);

  AccountTable* tree() const { return tree_; }
  AccountCommands& commands() { return *commands_; }
  QLabel* browser_label() const { return browser_label_; }
  QPushButton* codex_badge() const { return codex_badge_; }
  QLabel* tech_qq_label() const { return tech_qq_; }
  FlatButton* chrome_toggle() const { return chrome_; }
  FlatButton* edge_toggle() const { return edge_; }

 private:
  QWidget* build_header();
  QWidget* build_browser_card();
  QWidget* build_toolbar();
  QWidget* build_site_bar();
  QWidget* build_table_card();
  void select_kind(const std::string& kind);

  AccountRegistry& accounts_;
  BrowserLauncher& browsers_;
  Context& ctx_;
  LauncherHooks hooks_;
  AccountTable* tree_ = nullptr;
  std::unique_ptr<AccountCommands> commands_;
  QLabel* browser_label_ = nullptr;
  QPushButton* codex_badge_ = nullptr;
  QLabel* tech_qq_ = nullptr;
  FlatButton* chrome_ = nullptr;
  FlatButton* edge_ = nullptr;
};

}  // namespace tav::ui
