/*
 * Tests the launcher view of the real main window on a started App: its texts and table layout,
 * the Codex badge, and creating, renaming, deleting and launching accounts. It also covers browser
 * choice and the return to the launcher from elsewhere. Each test builds the App through start(),
 * optionally after writing launcher settings, with a manual clock, a recording spawner and
 * scripted dialog answers. The dialogs record every message as title and body joined by a line
 * end, so expectations compare whole texts.
 */
#include "desk/ui/launcher_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "common/paths.h"
#include "common/version.h"
#include "desk/app/app.h"
#include "desk/ui/account_table.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/main_window.h"
#include "desk/ui/qt_event_loop.h"
#include "tests/support/app_fixture.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tav {
namespace {

namespace fs = std::filesystem;
// Turns the UTF-8 bytes from Json and path_text into a QString for comparisons.
QString q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// A started App with the real main window on the offscreen platform.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages from earlier tests are dropped, so last_message and shown_messages see only this
    // test's dialogs.
    dialogs::clear_shown_messages();
    config.settings_home = home / "settings";
    config.resource_dir = testing::built_resource_dir();
    config.default_data_root = home / "data";
    config.server_port = 0;
    // An empty file gives the settings a browser path that exists.
    browser = path_text(home / "bin" / "chrome");
    testing::write_file(u8_path(browser), "");
  }
  void start(const std::string& settings = "") {
    // Written before the App is made, so the start reads these settings.
    if (!settings.empty()) testing::write_file(config.settings_home / "launcher_settings.json", settings);
    app = std::make_unique<App>(config, loop, clock, spawner, window, window);
    // The window gets the App's services before the build hook runs during start.
    window.attach(app->window_services());
    AppHooks hooks;
    // The App calls this hook when it builds the main window; here it builds this test's window.
    hooks.build_main_window = [this] { window.build(); };
    app->start(hooks);
    window.show();
    // Waiting for exposure gives the widgets real geometry, which clicks aimed at row positions
    // rely on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  ui::LauncherView& view() { return *window.launcher_view(); }
  ui::AccountTable& tree() { return *view().tree(); }
  QPushButton* button(const QString& text) {
    // First button anywhere in the window whose text matches exactly, or nullptr.
    for (auto* b : window.findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  bool has_label(const QString& text) {
    // Only visible labels count, so a hidden label with the same text does not pass.
    for (auto* l : window.findChildren<QLabel*>()) {
      if (l->text() == text && l->isVisible()) return true;
    }
    return false;
  }
  std::string add(const std::string& name) { return testing::AppSeam::accounts(*app).create_account(name)["id"]; }
  // Centre of a row in viewport coordinates, where QTest clicks on the viewport are aimed.
  QPoint row_center(int row) { return tree().visualItemRect(tree().topLevelItem(row)).center(); }
  QStringList ids(std::initializer_list<std::string> list) {
    QStringList out;
    for (const auto& s : list) out.append(q(s));
    return out;
  }

  testing::TempDir home;
  testing::ManualClock clock;
  QObject timers;  // the App's timers and posts die with the test, not with qApp
  // Declared after timers, so the loop is destroyed before the object its timers live on.
  QtEventLoop loop{&timers};
  testing::RecordingSpawner spawner;
  AppConfig config;
  MainWindow window;
  // Declared last, so the App is destroyed before the window, loop, spawner and clock it was
  // given.
  std::unique_ptr<App> app;
  std::string browser;
};

TEST_F(Launcher, ShowsTheTextsOfTheLauncherView) {
  // Json(browser).dump() quotes and escapes the path so it can be spliced into the JSON text.
  start(R"({"browser_kind": "chrome", "browser_path": )" + Json(browser).dump() + R"(, "tech_qq": "123456"})");
  // TAVRINE_VERSION is a string literal, joined to the title at compile time.
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tavrine工作台 - V" TAVRINE_VERSION));
  for (const char* text :
       {"◎", "Tavrine工作台", "V" TAVRINE_VERSION, "每个账号独立数据目录 · 自动加载Orlenta · Cookie 完全隔离",
        "技术交流 QQ：123456", "浏览器", "站点快捷启动", "（先选择账号，再打开网站）",
        "账号列表    双击启动 · Ctrl / Shift 可多选"}) {
    EXPECT_TRUE(has_label(QString::fromUtf8(text))) << text;
  }
  for (const char* text :
       {"Codex：等待连接", "📁  数据目录", "▦  任务栏", "Chrome", "Edge", "浏览…", "⚡  一键新建并启动", "🚀  启动选中",
        "＋  新建账号", "✎  重命名", "☑  全选", "🗑  批量删除", "↻  检查更新", "🌐  国内豆包", "🌍  国际豆包"}) {
    EXPECT_NE(button(QString::fromUtf8(text)), nullptr) << text;
  }
  EXPECT_EQ(view().browser_label()->text(), QStringLiteral("当前：") + q(browser));
  EXPECT_TRUE(view().chrome_toggle()->isChecked());
  EXPECT_FALSE(view().edge_toggle()->isChecked());

  const auto* heading = tree().headerItem();
  EXPECT_EQ(heading->text(0), QStringLiteral("账号名称"));
  EXPECT_EQ(heading->text(1), QStringLiteral("独立浏览器目录"));
  EXPECT_EQ(heading->text(2), QStringLiteral("创建时间"));
  // Fixed pixel widths for the three columns named above.
  EXPECT_EQ(tree().columnWidth(0), 190);
  EXPECT_EQ(tree().columnWidth(1), 460);
  EXPECT_EQ(tree().columnWidth(2), 150);
  EXPECT_EQ(tree().selectionMode(), QAbstractItemView::ExtendedSelection);

  const std::string id = add("甲");
  ASSERT_EQ(tree().topLevelItemCount(), 1);
  EXPECT_EQ(tree().topLevelItem(0)->text(0), QStringLiteral("甲"));
  // Each account's browser folder is profiles/<id> under the data root.
  EXPECT_EQ(tree().topLevelItem(0)->text(1), q(path_text(app->state().data_root / "profiles" / id)));
  // The creation time is the manual clock's local time text.
  EXPECT_EQ(tree().topLevelItem(0)->text(2), q(clock.local_time_text()));
  EXPECT_EQ(tree().selected_ids(), ids({id})) << "a new account is selected alone";
}

TEST_F(Launcher, SupportLabelIsHiddenWithoutNumber) {
  start();
  EXPECT_FALSE(view().tech_qq_label()->isVisible());
}

TEST_F(Launcher, CodexBadgeCopiesTheBridgePathAndTurnsGreen) {
  start();
  QTest::mouseClick(view().codex_badge(), Qt::LeftButton);
  const QString path = q(path_text(executable_dir() / program_file_name("TavrineBridge")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("连接 Codex\n") + ui::codex_help_text(path));
  EXPECT_TRUE(ui::codex_help_text(path).contains(QStringLiteral("\n命令：\n") + path + "\n\n"));

  // Extension traffic leaves the badge alone; a bridge request turns it green.
  auto reply = std::make_shared<ReplySlot>();
  // With its last field true the request counts as extension traffic and leaves the badge alone;
  // the same request with false turns it green.
  app->control_events().push(ControlRequest{"unknown", Json::object(), reply, true});
  app->drain_control_events();
  EXPECT_EQ(view().codex_badge()->text(), QStringLiteral("Codex：等待连接"));
  app->control_events().push(ControlRequest{"unknown", Json::object(), reply, false});
  app->drain_control_events();
  EXPECT_EQ(view().codex_badge()->text(), QStringLiteral("Codex：已连接"));
}

TEST_F(Launcher, RightClickSelectsOnlyTheClickedRowAndDeletesIt) {
  start();
  const std::string a = add("A"), b = add("B"), c = add("C");
  tree().selectAll();
  // A and B are selected and C is not, so a right click on C has to change the selection.
  tree().topLevelItem(2)->setSelected(false);
  ASSERT_EQ(tree().selected_ids(), ids({a, b}));

  // Below the last row: no menu, selection kept.
  const QPoint below(row_center(2).x(), tree().visualItemRect(tree().topLevelItem(2)).bottom() + 40);
  QTest::mouseClick(tree().viewport(), Qt::RightButton, {}, below);
  EXPECT_FALSE(tree().account_menu()->isVisible());
  EXPECT_EQ(tree().selected_ids(), ids({a, b}));

  QTest::mouseClick(tree().viewport(), Qt::RightButton, {}, row_center(2));
  // A right click on a row replaces any selection with that row alone.
  EXPECT_EQ(tree().selected_ids(), ids({c}));
  EXPECT_TRUE(tree().account_menu()->isVisible());
  const auto actions = tree().account_menu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("打开账号"));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), QStringLiteral("删除账号"));

  // Yes to the confirmation; the menu is closed and its delete action is triggered directly.
  dialogs::set_next_answer(true);
  tree().account_menu()->hide();
  tree().delete_action()->trigger();
  // The confirmation lists the names of the accounts to delete, joined by 、 when there are
  // several.
  EXPECT_EQ(dialogs::last_message(),
            QStringLiteral("确认删除\n确定删除这些账号及其独立浏览器数据吗？\n\nC\n\n此操作不可恢复。"));
  ASSERT_EQ(tree().topLevelItemCount(), 2);
  EXPECT_EQ(testing::AppSeam::accounts(*app).records().size(), 2u);
  EXPECT_EQ(window.status_label()->text(), QStringLiteral("已删除 1 个账号"));
}

TEST_F(Launcher, DeleteAnsweredNoKeepsEverything) {
  start();
  add("A");
  add("B");
  tree().selectAll();
  dialogs::set_next_answer(false);
  QTest::mouseClick(button(QStringLiteral("🗑  批量删除")), Qt::LeftButton);
  EXPECT_EQ(dialogs::last_message(),
            QStringLiteral("确认删除\n确定删除这些账号及其独立浏览器数据吗？\n\nA、B\n\n此操作不可恢复。"));
  EXPECT_EQ(testing::AppSeam::accounts(*app).records().size(), 2u);
}

TEST_F(Launcher, DoubleClickWithoutBrowserShowsLaunchFailure) {
  start();
  // Both browser paths are emptied after the start, so neither browser is valid.
  app->state().browser_paths = Json{{"edge", ""}, {"chrome", ""}};
  add("A");
  // A real double click: a click, then the second press that Qt turns into a double click.
  QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, row_center(0));
  QTest::mouseDClick(tree().viewport(), Qt::LeftButton, {}, row_center(0));
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("启动失败\n请先在顶部选择有效的 Chrome 或 Edge 程序"));
  // No process is started when no browser is valid.
  EXPECT_TRUE(spawner.started.empty());
}

TEST_F(Launcher, LaunchSelectedShowsOneBoxForTheFirstFailure) {
  start(R"({"browser_kind": "chrome", "browser_path": )" + Json(browser).dump() + "}");
  add("A");
  add("B");
  add("C");
  tree().selectAll();
  // One spawn call fails, so two of the three accounts start and a single failure box is shown.
  spawner.fail_on_call = 1;
  QTest::mouseClick(button(QStringLiteral("🌍  国际豆包")), Qt::LeftButton);
  ASSERT_EQ(spawner.started.size(), 2u);
  // The started command line carries the international site's address at index 8.
  EXPECT_EQ(spawner.started[0].argv[8], testing::AppSeam::browsers(*app).sites().international_url);
  EXPECT_EQ(dialogs::shown_messages().filter(QStringLiteral("启动失败")).size(), 1);

  tree().clearSelection();
  // With nothing selected, launching asks for a selection instead.
  QTest::mouseClick(button(QStringLiteral("🚀  启动选中")), Qt::LeftButton);
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("请选择账号\n请先在账号列表中选择至少一个账号。"));
}

TEST_F(Launcher, ExtensionColumnShowsTheAccountsConnection) {
  start(R"({"browser_kind": "chrome", "browser_path": )" + Json(browser).dump() + "}");
  const std::string id = add("A");
  ASSERT_EQ(tree().topLevelItemCount(), 1);
  // Column 3 shows the extension link; before any launch it has the unknown state's label.
  EXPECT_EQ(tree().topLevelItem(0)->text(3), q(extension_link_label(ExtensionLinkState::unknown).text));
  tree().selectAll();
  QTest::mouseClick(button(QStringLiteral("🚀  启动选中")), Qt::LeftButton);
  ASSERT_EQ(spawner.started.size(), 1u);
  // After the launch the account waits for its extension.
  EXPECT_EQ(tree().topLevelItem(0)->text(3), QStringLiteral("等待扩展连接"));
  testing::AppSeam::browsers(*app).extension_links().seen(id);  // as the pumps do for the account's first poll
  const ExtensionLinkLabel connected = extension_link_label(ExtensionLinkState::connected);
  EXPECT_EQ(tree().topLevelItem(0)->text(3), q(connected.text));
  EXPECT_EQ(tree().topLevelItem(0)->foreground(3).color(), QColor(q(connected.color)));
  EXPECT_TRUE(tree().selected_ids().contains(q(id))) << "the redraw keeps the selection";

  // The last page check's verdict, with the missing names in the tooltip.
  EXPECT_EQ(tree().topLevelItem(0)->text(4), QStringLiteral("—"));
  // A page check with one broken item: column 4 counts the broken items and the tooltip names each
  // with its selector.
  const Json check = {{"checked_at", "2026-01-01 08:00:00"},
                      {"step", "first"},
                      {"broken", {"editor"}},
                      {"items", {{{"name", "editor"}, {"selector", "#e"}}}}};
  testing::AppSeam::browsers(*app).extension_links().page_checked(id, check);
  EXPECT_EQ(tree().topLevelItem(0)->text(4), QStringLiteral("页面异常 1 项"));
  EXPECT_TRUE(tree().topLevelItem(0)->toolTip(4).contains(QStringLiteral("editor（#e）")));
}

TEST_F(Launcher, NewAndRenameDialogs) {
  start();
  // Surrounding spaces are trimmed from the stored name, while the status line echoes the text as
  // it was entered.
  dialogs::set_next_text(QStringLiteral("  新号 "));
  QTest::mouseClick(button(QStringLiteral("＋  新建账号")), Qt::LeftButton);
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("新建账号\n账号名称："));
  EXPECT_EQ(window.status_label()->text(), QStringLiteral("已新建账号：  新号 "));
  ASSERT_EQ(tree().topLevelItemCount(), 1);
  EXPECT_EQ(tree().topLevelItem(0)->text(0), QStringLiteral("新号"));

  dialogs::set_next_text(QStringLiteral("新号"));
  QTest::mouseClick(button(QStringLiteral("＋  新建账号")), Qt::LeftButton);
  // A second account with the same trimmed name is refused.
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("无法新建\n已存在同名账号"));

  const std::string other = add("另一个");
  tree().selectAll();
  // Both rows are selected, so rename refuses.
  QTest::mouseClick(button(QStringLiteral("✎  重命名")), Qt::LeftButton);
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("请选择一个账号\n重命名时请只选择一个账号。"));

  // With one row selected, rename checks the new name against the other accounts.
  tree().select_only(q(other));
  dialogs::set_next_text(QStringLiteral("新号"));
  QTest::mouseClick(button(QStringLiteral("✎  重命名")), Qt::LeftButton);
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("重名\n已存在同名账号。"));

  // Surrounding spaces are trimmed on rename too.
  dialogs::set_next_text(QStringLiteral(" 改名 "));
  QTest::mouseClick(button(QStringLiteral("✎  重命名")), Qt::LeftButton);
  EXPECT_EQ(tree().row_for(q(other))->text(0), QStringLiteral("改名"));
  EXPECT_EQ(tree().selected_ids(), ids({other})) << "the renamed row stays selected";
}

TEST_F(Launcher, TogglesAndBrowsePickTheKind) {
  start(R"({"browser_kind": "chrome", "browser_path": )" + Json(browser).dump() + "}");
  // Clicking Edge unchecks Chrome: the two toggles pick one kind, and the choice goes into the app
  // state.
  QTest::mouseClick(view().edge_toggle(), Qt::LeftButton);
  EXPECT_TRUE(view().edge_toggle()->isChecked());
  EXPECT_FALSE(view().chrome_toggle()->isChecked());
  EXPECT_EQ(app->state().browser_kind, "edge");

  const std::string picked = path_text(home / "bin" / "chromium.exe");
  // Picking a program switches the kind back to Chrome although Edge was chosen, and both kind and
  // path are saved to launcher_settings.json.
  dialogs::set_next_file(q(picked));
  QTest::mouseClick(button(QStringLiteral("浏览…")), Qt::LeftButton);
  EXPECT_TRUE(view().chrome_toggle()->isChecked());
  EXPECT_EQ(view().browser_label()->text(), QStringLiteral("当前：") + q(picked));
  const Json saved = read_json(config.settings_home / "launcher_settings.json", Json(nullptr));
  EXPECT_EQ(saved["browser_kind"], "chrome");
  EXPECT_EQ(saved["browser_path"], picked);
}

TEST_F(Launcher, ReturningToTheLauncherRestoresTitleAndSize) {
  start();
  // Title, minimum and size are changed as another view would change them, then the launcher view
  // restores its own title, 900×620 size and 820×540 minimum.
  window.setWindowTitle(QStringLiteral("elsewhere"));
  window.setMinimumSize(400, 300);
  window.resize(1200, 800);
  window.show_launcher_view();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Tavrine工作台 - V" TAVRINE_VERSION));
  EXPECT_EQ(window.size(), QSize(900, 620));
  EXPECT_EQ(window.minimumSize(), QSize(820, 540));
  EXPECT_TRUE(view().isVisible());
  // On the launcher view the status line shows the data folder.
  EXPECT_EQ(window.status_label()->text(), QStringLiteral("数据目录：") + q(path_text(app->state().data_root)));
}

}  // namespace
}  // namespace tav
