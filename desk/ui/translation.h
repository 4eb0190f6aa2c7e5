#pragma once
// Qt's own Chinese texts for its standard dialogs and buttons (确定, 取消, 是, 否).
class QCoreApplication;

namespace tav::ui {

// Loads qtbase_zh_CN from the translations folder beside the program (a Windows installation)
// or from Qt's own; false when neither has it (the buttons then stay in English).
bool install_qt_translation(QCoreApplication& app);

}  // namespace tav::ui
