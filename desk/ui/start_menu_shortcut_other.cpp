#include "desk/ui/start_menu_shortcut.h"

namespace tav {

// The Start menu exists only on Windows.
void ensure_start_menu_shortcut(Diagnostics& /*diagnostics*/) {}

}  // namespace tav
