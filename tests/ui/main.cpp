// One program for every widget test: a QApplication on the offscreen platform, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "desk/ui/dialogs.h"

int main(int argc, char** argv) {
  // The offscreen platform's own screen (800 × 800) is smaller than the workbench, which then
  // shrinks to fit it; the tests see a common desktop screen instead.
  // Named relative to the working folder: the platform's arguments are split at every ':', which
  // a Windows path has after its drive letter.
  QTemporaryDir screen_dir(QStringLiteral("ui-test-screen-XXXXXX"));
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if ((platform.isEmpty() || platform == "offscreen") && screen_dir.isValid()) {
    const QString config = QDir::current().relativeFilePath(screen_dir.filePath(QStringLiteral("screen.json")));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": true, "screens": [)"
                 R"({"name": "test", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                 R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0}]})");
      file.close();
      // qputenv, not setenv: the C library of Windows has none.
      qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    }
  }
  QApplication app(argc, argv);
  tav::dialogs::set_test_mode(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
