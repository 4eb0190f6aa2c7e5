#pragma once
// What TavrineDesk and TavrineBridge must agree on: the control port rule and the names of the
// files they share in the settings home. The version comes from common/version.h.
#include <optional>
#include <string>

#include "common/version.h"

namespace tav {

inline constexpr int DEFAULT_CONTROL_PORT = 18440;
inline constexpr const char* CONTROL_PORT_VARIABLE = "TAVRINE_CONTROL_PORT";
inline constexpr const char* SETTINGS_FILE_NAME = "launcher_settings.json";
inline constexpr const char* CONTROL_TOKEN_FILE_NAME = "codex_control_token.txt";

// TAVRINE_CONTROL_PORT: unset gives the default; anything but a whole number 1..65535 (white
// space around it allowed) is refused with a message, and the program must not start.
struct PortChoice {
  int port = DEFAULT_CONTROL_PORT;
  std::string error;  // non-empty: refused
};
PortChoice parse_control_port(const std::optional<std::string>& env_value);

}  // namespace tav
