/*
 * Implements the launcher view's account commands. Each one either reads the table's selection or
 * asks through a dialog, then calls the account registry or the browser launcher. Success goes to
 * the context's status line; a caught std::exception is logged through the context's diagnostics
 * and shown in a message box instead of propagating. Commands that act on the selection get it
 * from selected_accounts, which turns the table's row ids into registry records.
 */
#include "desk/ui/account_commands.h"

#include <QClipboard>
#include <QGuiApplication>

#include "common/paths.h"
#include "common/process.h"
#include "desk/accounts/account_registry.h"
#include "desk/accounts/browser_launcher.h"
#include "desk/core/context.h"
#include "desk/ui/account_table.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/qt_text.h"

namespace tav::ui {

AccountCommands::AccountCommands(AccountRegistry& accounts, BrowserLauncher& browsers, Context& ctx,
                                 AccountTable& table, QWidget* dialog_parent)
    : accounts_(accounts), browsers_(browsers), ctx_(ctx), table_(table), parent_(dialog_parent) {}

// The table's ids are converted to UTF-8 and handed to the registry, so the order of the result
// and what happens to an unknown id follow records_with_ids.
std::vector<Json> AccountCommands::selected_accounts() const {
  std::vector<std::string> ids;
  for (const auto& id : table_.selected_ids()) ids.push_back(s8(id));
  return accounts_.records_with_ids(ids);
}

void AccountCommands::new_account() {
  // The dialog is pre-filled with the registry's next_account_name. A cancelled dialog yields an
  // empty result, and nothing is created.
  const auto name = dialogs::ask_text(parent_, QStringLiteral("新建账号"), QStringLiteral("账号名称："),
                                      q(accounts_.next_account_name()));
  if (!name) return;
  try {
    accounts_.create_account(s8(*name));
    ctx_.set_status("已新建账号：" + s8(*name));
  } catch (const std::exception& e) {
    // A failed creation is logged and shown as a warning box, not an error box.
    ctx_.diag().caught("window: 无法新建", e);
    dialogs::show_warning(parent_, QStringLiteral("无法新建"), q(e.what()));
  }
}

void AccountCommands::quick_new_and_launch() {
  try {
    // No dialog is shown here. The account is created before the launch, so if launch_account
    // throws, the new account stays in the registry.
    const Json account = accounts_.create_account(accounts_.next_account_name());
    browsers_.launch_account(account, browsers_.sites().domestic_url);
  } catch (const std::exception& e) {
    ctx_.diag().caught("window: 启动失败", e);
    dialogs::show_error(parent_, QStringLiteral("启动失败"), q(e.what()));
  }
}

void AccountCommands::rename_account() {
  const std::vector<Json> selected = selected_accounts();
  // Renaming needs exactly one resolved record; zero or several records both get the same hint.
  if (selected.size() != 1) {
    dialogs::show_info(parent_, QStringLiteral("请选择一个账号"), QStringLiteral("重命名时请只选择一个账号。"));
    return;
  }
  const Json& account = selected.front();
  const auto name = dialogs::ask_text(parent_, QStringLiteral("重命名"), QStringLiteral("新的账号名称："),
                                      q(text_or_empty(member(account, "name"))));
  if (!name) return;
  try {
    // The id comes from the stored record, not the table row. DuplicateAccountName is listed
    // before the generic handler, so a name clash gets its own warning and is not logged to
    // diagnostics.
    accounts_.rename_account(text_or_empty(member(account, "id")), s8(*name));
  } catch (const DuplicateAccountName&) {
    dialogs::show_warning(parent_, QStringLiteral("重名"), QStringLiteral("已存在同名账号。"));
  } catch (const std::exception& e) {
    ctx_.diag().caught("window: 重命名", e);
    dialogs::show_error(parent_, QStringLiteral("重命名"), q(e.what()));
  }
}

void AccountCommands::delete_selected() {
  const std::vector<Json> selected = selected_accounts();
  // With nothing selected, deletion returns silently, whereas rename and launch explain why they
  // stopped.
  if (selected.empty()) return;
  QStringList names;
  std::vector<std::string> ids;
  for (const auto& account : selected) {
    names.append(q(text_or_empty(member(account, "name"))));
    ids.push_back(text_or_empty(member(account, "id")));
  }
  // Every selected name is listed, joined by "、", so the confirmation shows which profiles lose
  // their browser data.
  const QString text = QStringLiteral("确定删除这些账号及其独立浏览器数据吗？\n\n") + names.join(QStringLiteral("、")) +
                       QStringLiteral("\n\n此操作不可恢复。");
  if (!dialogs::ask_yes_no(parent_, QStringLiteral("确认删除"), text)) return;
  try {
    // The status reports the count the registry returns, not the number of ids sent.
    const int count = accounts_.delete_accounts(ids);
    ctx_.set_status("已删除 " + std::to_string(count) + " 个账号");
  } catch (const std::exception& e) {
    ctx_.diag().caught("window: 删除失败", e);
    dialogs::show_error(parent_, QStringLiteral("删除失败"), q(e.what()));
  }
}

void AccountCommands::select_all() { table_.selectAll(); }

void AccountCommands::launch_selected(const std::string& url) {
  const std::vector<Json> selected = selected_accounts();
  if (selected.empty()) {
    dialogs::show_info(parent_, QStringLiteral("请选择账号"), QStringLiteral("请先在账号列表中选择至少一个账号。"));
    return;
  }
  // Launch failures come back in LaunchOutcome instead of as exceptions; only a set error reaches
  // the user.
  const LaunchOutcome outcome = browsers_.launch_selected(selected, url);
  if (outcome.error) dialogs::show_error(parent_, QStringLiteral("启动失败"), q(*outcome.error));
}

bool AccountCommands::choose_browser() {
  const QString picked = dialogs::pick_file(parent_, QStringLiteral("选择 Chrome 或 Edge"),
                                            QStringLiteral("浏览器程序 (*.exe);;所有文件 (*.*)"));
  if (picked.isEmpty()) return false;
  // The launcher takes the picked path and returns the label handed to the optional
  // on_browser_changed. A cancelled picker returns false before this point, with no notification.
  const std::string label = browsers_.choose_browser(s8(picked));
  if (on_browser_changed) on_browser_changed(label);
  return true;
}

QString codex_help_text(const QString& bridge_path) {
  return QStringLiteral(
             "已把 MCP V1.5.1 控制器路径复制到剪贴板。\n\n"
             "在 Codex 桌面版打开：设置 → MCP servers → Add server\n"
             "名称：tavrine\n"
             "类型：STDIO\n"
             "命令：\n") +
         bridge_path + QStringLiteral("\n\n保存后重启 Codex，再检查 tavrine 连接。");
}

void AccountCommands::show_codex_connection_help() {
  // The bridge path is built from this program's own directory plus
  // program_file_name("TavrineBridge"). It is put on the clipboard before the box opens, so the
  // help text's first line is already true when shown.
  const QString path = q(path_text(executable_dir() / program_file_name("TavrineBridge")));
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(path);
  dialogs::show_info(parent_, QStringLiteral("连接 Codex"), codex_help_text(path));
}

}  // namespace tav::ui
