#pragma once
// A desk started while another holds its settings folder or data root: it asks the running one
// to show its window (the control API's open_ui, with the token of its settings folder) and
// ends without writing anything.
#include <chrono>
#include <filesystem>
#include <string>

#include "common/diagnostics.h"
#include "desk/core/instance_lock.h"

namespace tav {

// How long a holder whose server is not up yet (or does not accept connections) is waited for.
inline constexpr std::chrono::milliseconds SECOND_START_WAIT{5000};

// "" when the running desk showed its window; otherwise the message for the user. Reads the
// token file of `settings_home` and the lock file; writes nothing. What went wrong on the way goes
// to `diagnostics`.
std::string ask_running_desk_to_show(const std::filesystem::path& settings_home, const DeskAlreadyRunning& taken,
                                     Diagnostics& diagnostics, std::chrono::milliseconds wait = SECOND_START_WAIT);

}  // namespace tav
