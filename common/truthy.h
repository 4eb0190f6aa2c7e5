#pragma once
// Python-like truth of values that come from outside: whether a member counts as given.
#include <string>

#include "common/json_store.h"

namespace tav {

// null, false, 0, 0.0, "" and empty containers are false; everything else is true.
bool truthy(const Json& value);
// The value as text (value_text) when it is truthy, else "".
std::string truthy_text(const Json& value);

}  // namespace tav
