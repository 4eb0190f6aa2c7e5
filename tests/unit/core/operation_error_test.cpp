// Every failure answers with the status of its kind, from one mapping.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "desk/core/action_table.h"
#include "desk/core/user_error.h"

namespace tav {
namespace {

// Each case throws from a freshly added action, and envelope turns the throw into ok false with a
// status. UserError, filesystem errors and system errors give 400, each OperationError kind has
// its own code, and any other exception gives 500 with the fixed prefix before what().
TEST(OperationError, EachFailureAnswersWithTheStatusOfItsKind) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"user error", [] { throw UserError("项目名称不能为空"); }, 400, "项目名称不能为空"},
      {"folder that cannot be read",
       [] {
         throw std::filesystem::filesystem_error("unreadable", std::make_error_code(std::errc::permission_denied));
       },
       400, ""},
      {"system failure", [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device)); }, 400, ""},
      {"not found", [] { throw OperationError(ErrorKind::not_found, "没有"); }, 404, "没有"},
      {"conflict", [] { throw OperationError(ErrorKind::conflict, "冲突"); }, 409, "冲突"},
      {"unavailable", [] { throw OperationError(ErrorKind::unavailable, "主程序正在退出"); }, 503, "主程序正在退出"},
      {"timed out", [] { throw OperationError(ErrorKind::timed_out, "超时"); }, 504, "超时"},
      {"fault of the program", [] { throw std::out_of_range("index 3"); }, 500, "主程序处理失败：index 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionTable table;
    table.add("act", [&c](const Json&) -> Json {
      c.fail();
      return nullptr;
    });
    const Json reply = table.envelope("act", Json::object());
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["status"], c.status);
    // An empty expected error leaves the text unchecked, as in the filesystem and system cases.
    if (!c.error.empty()) {
      EXPECT_EQ(reply["error"], c.error);
    }
  }
  // An action name that was never added gives a 400 that names the action.
  const Json unknown = ActionTable().envelope("nothing", Json::object());
  EXPECT_EQ(unknown["status"], 400);
  EXPECT_EQ(unknown["error"], "不支持的控制操作：nothing");
}

}  // namespace
}  // namespace tav
