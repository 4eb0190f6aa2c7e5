// A downloaded file reaches the disk before its name does. The test program's own fsync and
// rename stand in front of the C library's, so the order in which a download reaches them can be
// watched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk/videos/video_downloads.h"
#include "tests/support/file_call_log_posix.h"
#include "tests/support/fixture_http_server.h"
#include "tests/support/temp_dir.h"

namespace tav::testing {
namespace {

TEST(DownloadedFile, IsFlushedBeforeTheRenameAndTheFolderAfter) {
  FixtureHttpServer server;
  server.serve("/v1", video_reply(4096));
  TempDir dir;
  const std::filesystem::path folder = std::filesystem::canonical(dir.path());
  const std::filesystem::path target = folder / "1-1.mp4";
  RequestSetup setup;
  setup.timeout = std::chrono::seconds(5);
  using file_calls::calls;
  calls.clear();
  file_calls::watching = true;
  fetch_to_file(server.url("/v1"), target, setup, true, nullptr);
  file_calls::watching = false;
  const std::string part = target.string() + ".part";
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + part, "rename " + part + " " + target.string(),
                                             "fsync " + folder.string()}));
  EXPECT_EQ(read_file(target), fixture_bytes(4096));
}

}  // namespace
}  // namespace tav::testing
