#include "desk/core/action_table.h"

#include <filesystem>
#include <system_error>

#include "desk/core/user_error.h"

namespace tav {

Json ActionTable::handle(const std::string& action, const Json& payload) const {
  auto it = handlers_.find(action);
  if (it == handlers_.end()) throw UserError("不支持的控制操作：" + action);
  return it->second(payload.is_null() ? Json::object() : payload);
}

Json ActionTable::envelope(const std::string& action, const Json& payload) const {
  try {
    Json result = handle(action, payload);
    Json reply = Json::object();
    reply["ok"] = true;
    reply["result"] = std::move(result);
    return reply;
  } catch (const UserError& e) {
    return Json{{"ok", false}, {"status", 400}, {"error", e.what()}};
  } catch (const std::filesystem::filesystem_error& e) {
    return Json{{"ok", false}, {"status", 400}, {"error", e.what()}};
  } catch (const std::system_error& e) {
    return Json{{"ok", false}, {"status", 400}, {"error", e.what()}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"status", 500}, {"error", std::string("主程序处理失败：") + e.what()}};
  }
}

}  // namespace tav
