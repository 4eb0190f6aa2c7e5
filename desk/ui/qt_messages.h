#pragma once
// Qt's own messages (qWarning, plugin and font problems) go to the diagnostics channel, and on
// to the error stream as before.
#include "common/diagnostics.h"

namespace tav::ui {

// Once, before QApplication; `diagnostics` must outlive every Qt object.
void install_qt_message_handler(Diagnostics& diagnostics);

}  // namespace tav::ui
