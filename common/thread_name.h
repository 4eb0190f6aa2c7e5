#pragma once
// Names the calling thread for debuggers and process tools.
#include <string>

namespace tav {

// Platforms with a short limit (15 bytes on Linux) keep the longest leading part that fits.
void set_current_thread_name(const std::string& name);

}  // namespace tav
