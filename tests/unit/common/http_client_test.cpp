// The libcurl client against a real server on 127.0.0.1: the progress it reports for a compressed
// body, and how long it lets a silent server keep it waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/http_client.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using namespace std::chrono_literals;

// 100,000 times "a", gzip-compressed to 133 bytes.
std::string gzip_of_many_a() {
  const char* hex =
      "1f8b0800000000000203edc13101000000c2a0aceb5fc21a1e4001000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000af0687fae21ba0860100";
  std::string bytes;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

TEST(HttpDownload, ACompressedBodyNeverReportsMoreThanItsTotal) {
  testing::LoopbackServer server;
  const std::string compressed = gzip_of_many_a();
  ASSERT_EQ(compressed.size(), 133u);
  // The compressed bytes trickle in, so the client takes stock between pieces while the
  // decompressed ones have long passed the 133 on the wire.
  server.get("/video", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content_provider(compressed.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(20ms);
                               const std::size_t piece = std::min<std::size_t>(10, compressed.size() - offset);
                               return sink.write(compressed.data() + offset, piece);
                             });
  });
  server.get("/plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'b'), "application/octet-stream");
  });
  server.start();
  const testing::TempDir dir;
  for (const auto& [path, expected] :
       {std::pair{"/video", std::string(100000, 'a')}, std::pair{"/plain", std::string(100000, 'b')}}) {
    SCOPED_TRACE(path);
    std::vector<std::pair<std::uint64_t, std::int64_t>> progress;
    HttpOptions options;
    options.no_proxy = true;
    options.buffer_size = 1024;
    http_download(server.base_url() + path, dir / "file", options, [&](std::uint64_t received, std::int64_t total) {
      progress.emplace_back(received, total);
      return true;
    });
    EXPECT_EQ(testing::read_file(dir / "file"), expected);
    ASSERT_FALSE(progress.empty());
    for (const auto& [received, total] : progress) {
      if (total >= 0) {
        EXPECT_LE(received, static_cast<std::uint64_t>(total)) << "total " << total;
      }
    }
    // A plain body still tells its length.
    if (std::string(path) == "/plain") {
      EXPECT_EQ(progress.back().second, 100000);
    }
  }
}

// The stall limit is whole seconds to libcurl; a limit of 1999 ms must not become one second.
TEST(HttpGet, ASilentServerIsGivenTheWholeStallLimit) {
  testing::LoopbackServer server;
  server.get("/late", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  server.start();
  HttpOptions options;
  options.no_proxy = true;
  options.timeout_ms = 0;
  options.low_speed_bytes = 1;
  options.low_speed_ms = 1999;
  const HttpResponse response = http_get(server.base_url() + "/late", options);
  EXPECT_EQ(response.body, "late");
}

}  // namespace
}  // namespace tav
