#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "desk/core/token.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

// Other users of the machine must not read the token that opens the local API.
TEST(ControlToken, TokenFileIsOwnerOnly) {
  testing::TempDir dir;
  const std::filesystem::path home = dir / "settings";
  ensure_control_token(home);
  struct stat st {};
  ASSERT_EQ(stat((home / "codex_control_token.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tav
