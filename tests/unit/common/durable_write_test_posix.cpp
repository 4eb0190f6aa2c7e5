#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_store.h"
#include "tests/support/file_call_log_posix.h"
#include "tests/support/temp_dir.h"

// The test program's own fsync and rename stand in front of the C library's, so the order in
// which a store write reaches them can be watched.
namespace tav {
namespace {

TEST(WriteJson, FlushesTheTemporaryBeforeTheRenameAndTheFolderAfter) {
  testing::TempDir dir;
  const std::filesystem::path folder = std::filesystem::canonical(dir.path());
  write_json(folder / "accounts.json", Json::array({"old"}));
  using testing::file_calls::calls;
  calls.clear();
  testing::file_calls::watching = true;
  write_json(folder / "accounts.json", Json::array({"new"}));
  testing::file_calls::watching = false;
  const std::string store = (folder / "accounts.json").string();
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + store + ".tmp", "rename " + store + ".tmp " + store,
                                             "fsync " + folder.string()}));
  EXPECT_EQ(read_json(folder / "accounts.json", nullptr), Json::array({"new"}));
}

}  // namespace
}  // namespace tav
