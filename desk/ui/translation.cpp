/*
 * Tries the program's own translations folder first, then Qt's. The first folder that loads
 * qtbase_zh_CN wins.
 */
#include "desk/ui/translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace tav::ui {

bool install_qt_translation(QCoreApplication& app) {
  const QStringList folders{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString& folder : folders) {
    // Parented to the application, so a translator that loads lives as long as the app. One that
    // fails is deleted at once.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
      QCoreApplication::installTranslator(translator);
      return true;
    }
    delete translator;
  }
  return false;
}

}  // namespace tav::ui
