// The window side of the diagnostics: the notice after a crash and "导出诊断包" from the launcher
// and from the scheduler page.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include "common/crash_report.h"
#include "common/zip_reader.h"
#include "desk/ui/scheduler_tab.h"
#include "tests/ui/workbench_fixture.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Searches all descendants, not only direct children, and returns the first button whose text
// matches exactly, or nullptr.
QPushButton* button_in(QWidget& parent, const QString& text) {
  for (auto* b : parent.findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

struct CrashedBefore : WorkbenchFixture {
  void SetUp() override {
    // Written before WorkbenchFixture::SetUp, so the report already exists when the app starts.
    testing::write_file(f.data_root() / "logs" / "crashes" / (crash_report_stem(2025, 12, 31, 22, 0, 0, 7) + ".txt"),
                        "程序：TavrineDesk\n");
    dialogs::set_next_answer(false);  // "关闭": no folder opens in a test
    WorkbenchFixture::SetUp();
  }
};

TEST_F(CrashedBefore, TheNextStartSaysSoOnceTheWindowIsUp) {
  // Checked before any events run, so a notice raised during start-up would already show here.
  EXPECT_TRUE(dialogs::shown_messages().isEmpty()) << "not in the middle of the start-up";
  // Running the queued events is what brings up the notice.
  QCoreApplication::processEvents();
  // The message names the canonical crash folder, so the expected text is built the same way.
  const QString folder = QString::fromStdString(path_text(fs::canonical(f.data_root() / "logs" / "crashes")));
  ASSERT_EQ(dialogs::shown_messages().size(), 1);
  EXPECT_EQ(dialogs::last_message(), QStringLiteral("Tavrine工作台\n上次异常退出，诊断信息已保存到 ") + folder);
  EXPECT_EQ(dialogs::shown_kinds().back(), MessageKind::warning);
}

struct ExportFromWindow : WorkbenchFixture {
  fs::path out() const { return f.home.path() / "导出"; }
  // The list is shown and accepted, the folder picked; the package is written off the UI thread.
  void export_with(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    fs::create_directories(out());
    dialogs::clear_shown_messages();
    // The next confirmation (the file list) is accepted and the next folder choice returns out().
    dialogs::set_next_answer(true);
    dialogs::set_next_folder(QString::fromStdString(path_text(out())));
    QTest::mouseClick(button, Qt::LeftButton);
    // The export runs off the UI thread; run_until drives the loop until it is done, then
    // processEvents delivers the result message.
    ASSERT_TRUE(testing::run_until(f.loop, [&] { return !app().diagnostics_export().running(); }));
    QCoreApplication::processEvents();
  }
};

TEST_F(ExportFromWindow, TheLauncherShowsTheListThenWritesThePackage) {
  testing::write_file(f.data_root() / "logs" / "2026-01-01.log", "今天\n");
  export_with(button_in(*window, QStringLiteral("导出诊断包")));
  const QStringList shown = dialogs::shown_messages();
  ASSERT_EQ(shown.size(), 2) << shown.join(QStringLiteral("\n---\n")).toStdString();
  EXPECT_TRUE(shown[0].startsWith(QStringLiteral("导出诊断包\n诊断包 Tavrine诊断包-20260101-000000.zip 将包含以下")));
  EXPECT_TRUE(shown[0].contains(QStringLiteral("\n  logs/2026-01-01.log\n")));
  EXPECT_TRUE(shown[0].contains(QStringLiteral("\n  summary.json\n")));
  const fs::path zip = out() / u8_path("Tavrine诊断包-20260101-000000.zip");
  // The second message confirms the save with the package's full path.
  EXPECT_EQ(shown[1], QStringLiteral("导出诊断包\n诊断包已保存：\n") + QString::fromStdString(path_text(zip)));
  ZipReader reader(zip);
  // A non-negative index means the day's log went into the package.
  EXPECT_GE(reader.find("logs/2026-01-01.log"), 0);
}

TEST_F(ExportFromWindow, TheSchedulerPageHasItToo) {
  // The workbench is opened first so that its scheduler page can be reached.
  window->open_workbench();
  ASSERT_NE(workbench()->scheduler_page(), nullptr);
  export_with(button_in(*workbench()->scheduler_page(), QStringLiteral("导出诊断包")));
  EXPECT_TRUE(fs::exists(out() / u8_path("Tavrine诊断包-20260101-000000.zip")));
}

TEST_F(ExportFromWindow, DecliningTheListWritesNothing) {
  fs::create_directories(out());
  // Answering no to the list stops the export at once: it is not running right after the click,
  // and nothing reaches the folder.
  dialogs::set_next_answer(false);
  QTest::mouseClick(button_in(*window, QStringLiteral("导出诊断包")), Qt::LeftButton);
  EXPECT_FALSE(app().diagnostics_export().running());
  EXPECT_TRUE(fs::is_empty(out()));
}

}  // namespace
}  // namespace tav
