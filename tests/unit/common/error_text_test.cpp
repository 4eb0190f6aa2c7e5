/*
 * Checks that failures reach the user as Chinese text. system_reason maps error codes to Chinese
 * reasons and is_storage_failure flags the disk-related ones. A filesystem error becomes a reason
 * plus its path, or a given name, while the system's original wording stays available as the
 * detail. A refused HTTP connection names its host and port. A small helper detects ASCII letters,
 * telling translated text apart from the system's English.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/error_text.h"
#include "common/http_client.h"
#include "common/paths.h"
#include "tests/support/fake_desk.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// True when the text holds any ASCII letter. Used to show English was left out of a message, or
// kept in a detail.
bool has_latin_letters(const std::string& text) {
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

TEST(SystemReason, EveryCommonFailureSpeaksChinese) {
  struct Case {
    std::errc condition;
    const char* reason;
    // Only permission, disk-space and read-only failures count as storage failures.
    bool storage;
  };
  const Case cases[] = {
      {std::errc::permission_denied, "权限不足", true},
      {std::errc::no_such_file_or_directory, "找不到文件", false},
      {std::errc::no_space_on_device, "磁盘空间不足", true},
      {std::errc::read_only_file_system, "磁盘或文件夹是只读的", true},
      {std::errc::executable_format_error, "不是可执行程序", false},
      {std::errc::is_a_directory, "这是一个文件夹，不是文件", false},
      {std::errc::connection_refused, "无法连接到服务器", false},
  };
  for (const auto& c : cases) {
    const std::error_code code = std::make_error_code(c.condition);
    EXPECT_EQ(system_reason(code), c.reason);
    EXPECT_EQ(is_storage_failure(code), c.storage) << c.reason;
  }
  // A code nobody mapped still names itself without the system's English.
  const std::error_code odd(9999, std::system_category());
  EXPECT_FALSE(has_latin_letters(system_reason(odd))) << system_reason(odd);
}

TEST(SystemFailureText, NamesTheFileAndKeepsTheOriginalForDetails) {
  testing::TempDir dir;
  // u8_path builds the non-ASCII folder name from UTF-8.
  const fs::path missing = dir.path() / u8_path("没有的文件夹") / "a.json";
  try {
    (void)fs::file_size(missing);
    FAIL() << "file_size of a missing file succeeded";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(user_failure_text(e), "找不到文件：" + path_text(missing));
    EXPECT_NE(failure_detail(e).find("No such file"), std::string::npos) << failure_detail(e);
    // When a name is given, it replaces the full path in the message.
    EXPECT_EQ(system_failure_text(e, "projects.json"), "找不到文件：projects.json");
  }
  // The program's own failures pass as they are.
  EXPECT_EQ(user_failure_text(std::runtime_error("没有找到项目：x")), "没有找到项目：x");
}

TEST(TransferError, RefusedConnectionNamesTheHostInChinese) {
  // A port that was just free: nothing listens there.
  const int port = testing::unused_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v.mp4";
  HttpOptions options;
  // The two-second connect timeout bounds how long the attempt can take.
  options.connect_timeout_ms = 2000;
  try {
    (void)http_get(url, options);
    FAIL() << "a closed port answered";
  } catch (const TransferError& e) {
    EXPECT_EQ(std::string(e.what()), "无法连接到服务器：127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(e.detail.empty());
    EXPECT_TRUE(has_latin_letters(e.detail)) << "the original text is kept for the diagnostics";
  }
}

}  // namespace
}  // namespace tav
