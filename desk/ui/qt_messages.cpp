#include "desk/ui/qt_messages.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <string>

namespace tav::ui {

namespace {

// qInstallMessageHandler takes a plain function: the channel it writes to waits here.
std::atomic<Diagnostics*> g_channel{nullptr};
QtMessageHandler g_previous = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (Diagnostics* channel = g_channel.load()) {
    DiagnosticLevel level = DiagnosticLevel::debug;
    switch (type) {
      case QtDebugMsg:
        level = DiagnosticLevel::debug;
        break;
      case QtInfoMsg:
        level = DiagnosticLevel::info;
        break;
      case QtWarningMsg:
        level = DiagnosticLevel::warning;
        break;
      case QtCriticalMsg:
        level = DiagnosticLevel::error;
        break;
      case QtFatalMsg:
        level = DiagnosticLevel::critical;
        break;
    }
    std::string where = "qt";
    if (context.category && std::string(context.category) != "default") where += std::string(" ") + context.category;
    channel->write(level, where, message.toStdString());
    // A fatal message aborts the process next: what is queued must reach the file first.
    if (type == QtFatalMsg) channel->flush();
  }
  if (g_previous) g_previous(type, context, message);
}

}  // namespace

void install_qt_message_handler(Diagnostics& diagnostics) {
  g_channel = &diagnostics;
  g_previous = qInstallMessageHandler(on_qt_message);
}

}  // namespace tav::ui
