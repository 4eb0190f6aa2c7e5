/*
 * Two dialog flows. export_diagnostics asks the exporter for a plan, lists its files for
 * confirmation, asks for a folder and hands the plan to start. show_crash_notice shows a crash
 * text and can open the given folder.
 */
#include "desk/ui/diagnostics_commands.h"

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QUrl>
#include <QtGlobal>

#include "common/paths.h"
#include "desk/app/diagnostics_export.h"
#include "desk/ui/dialogs.h"
#include "desk/ui/qt_text.h"

namespace tav::ui {

void export_diagnostics(QWidget* parent, DiagnosticsExport& exporter) {
  const QString title = QString::fromUtf8(EXPORT_DIAGNOSTICS_TITLE);
  // A second export is refused while one runs. The plan is built with qVersion(), the Qt version
  // loaded at run time.
  if (exporter.running()) {
    dialogs::show_info(parent, title, QStringLiteral("诊断包正在导出，请稍候。"));
    return;
  }
  DiagnosticBundle bundle = exporter.plan(qVersion());
  std::string list =
      "诊断包 " + bundle.file_name + " 将包含以下 " + std::to_string(bundle.items.size()) + " 个文件：\n";
  for (const std::string& name : bundle.names()) list += "  " + name + "\n";
  list += "\n不包含提示词、Cookie 和账号的浏览器目录；控制密钥和自动化密钥已隐去。";
  if (!dialogs::ask_choice(parent, MessageKind::info, title, q(list), QStringLiteral("选择保存位置并导出"),
                           QStringLiteral("取消"))) {
    return;
  }
  // An empty result means the folder picker was cancelled; the planned bundle is then dropped.
  const QString folder = dialogs::pick_folder(parent, QStringLiteral("选择诊断包保存位置"), QDir::homePath());
  if (folder.isEmpty()) return;
  // The bundle is moved into start, and the folder goes through toStdString's UTF-8 and then
  // u8_path.
  exporter.start(std::move(bundle), u8_path(folder.toStdString()));
}

void show_crash_notice(QWidget* parent, const std::string& text, const std::string& folder) {
  // Headless, nobody could answer the box; the history has the notice too.
  if (QGuiApplication::platformName() == QStringLiteral("offscreen") && !dialogs::in_test_mode()) return;
  // Only the first button opens the folder; "关闭" or dismissing the box does nothing.
  if (dialogs::ask_choice(parent, MessageKind::warning, QStringLiteral("Tavrine工作台"), q(text),
                          QStringLiteral("打开文件夹"), QStringLiteral("关闭"))) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(q(folder)));
  }
}

}  // namespace tav::ui
