// Only Windows has the clipboard formats the extension pastes from; elsewhere copies fail.
#include "desk/automation/clipboard.h"

namespace tav {

std::unique_ptr<ClipboardApi> native_clipboard_api() { return nullptr; }

}  // namespace tav
