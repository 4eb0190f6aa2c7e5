/*
 * Gives external JSON values a Python-like truth and returns their text only when true.
 */
#include "common/truthy.h"

namespace tav {

bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  // Remaining kinds, such as arrays and objects, count as false when empty.
  return !value.empty();
}

std::string truthy_text(const Json& value) { return truthy(value) ? value_text(value) : std::string(); }

}  // namespace tav
