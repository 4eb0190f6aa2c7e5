#include <optional>
#include <system_error>

namespace tav {

// errno values are the portable conditions already.
std::optional<std::errc> native_condition(const std::error_code& /*code*/) { return std::nullopt; }

}  // namespace tav
