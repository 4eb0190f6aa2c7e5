#pragma once
// The window side of "导出诊断包" (the launcher's header and the scheduler page) and of the notice
// after a crash.
#include <QWidget>

#include <string>

namespace tav {
class DiagnosticsExport;
}

namespace tav::ui {

// Shows what the package will hold, asks for the folder and starts the export.
void export_diagnostics(QWidget* parent, DiagnosticsExport& exporter);

// "上次异常退出，诊断信息已保存到 …" with a button that opens the folder.
void show_crash_notice(QWidget* parent, const std::string& text, const std::string& folder);

}  // namespace tav::ui
