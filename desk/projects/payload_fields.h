#pragma once
// Payload members of the project actions, read strictly by type so that a wrong type is
// refused with a message naming the member instead of being stored.
#include <initializer_list>
#include <optional>
#include <string>

#include "common/json_store.h"

namespace tav {

// Absent or null: nothing. A text: itself. Anything else: UserError "{key} 必须是文本".
std::optional<std::string> payload_text(const Json& payload, const char* key);

// The first of `keys` whose text (a number counts as its text) is non-empty after trimming.
std::string payload_selector(const Json& payload, std::initializer_list<const char*> keys);

// Null gives []; otherwise an array of texts (account ids or names).
Json account_list_value(const Json& value, const char* key);

// Null gives {}; otherwise an object whose values are texts (group → account).
Json account_mapping_value(const Json& value, const char* key);

}  // namespace tav
