/*
 * Reads members of action payloads with strict types: null or absent members give empty values,
 * and a wrong type raises a UserError naming the member.
 */
#include "desk/projects/payload_fields.h"

#include <algorithm>

#include "common/text.h"
#include "desk/core/user_error.h"

namespace tav {

std::optional<std::string> payload_text(const Json& payload, const char* key) {
  const Json& v = member(payload, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw UserError(std::string(key) + " 必须是文本");
  return v.get<std::string>();
}

// Only texts and numbers are tried, and other types are skipped rather than refused. For example,
// a blank "project" falls through to "project_id".
std::string payload_selector(const Json& payload, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json& v = member(payload, key);
    if (!v.is_string() && !v.is_number()) continue;
    std::string text = trim(value_text(v));
    if (!text.empty()) return text;
  }
  return {};
}

Json account_list_value(const Json& value, const char* key) {
  if (value.is_null()) return Json::array();
  // An empty array passes all_of and is accepted.
  const bool ok =
      value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
  if (!ok) throw UserError(std::string(key) + " 必须是账号 ID 或名称的列表");
  return value;
}

Json account_mapping_value(const Json& value, const char* key) {
  if (value.is_null()) return Json::object();
  // all_of walks the object's values, so only the mapped-to values must be texts.
  const bool ok =
      value.is_object() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
  if (!ok) throw UserError(std::string(key) + " 必须是从分组到账号 ID 或名称的对象");
  return value;
}

}  // namespace tav
