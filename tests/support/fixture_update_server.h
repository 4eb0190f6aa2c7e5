#pragma once
// A local stand-in for the update service: the check route answers what the test set, the
// download route serves the package (whole, cut short, or an error reply).
#include <cstddef>
#include <mutex>
#include <string>

#include "common/json_store.h"
#include "tests/support/loopback_server.h"

namespace tav::testing {

class FixtureUpdateServer {
 public:
  static constexpr const char* kCheckPath = "/api/v1/update";
  static constexpr const char* kDownloadPath = "/api/v1/update/package";

  FixtureUpdateServer();  // started

  void set_release(const Json& release) { set_check_reply(200, compact_json(release)); }
  void set_check_reply(int status, std::string body);

  void set_package(std::string bytes);
  void set_download_reply(int status, std::string body);
  // Announces `announced` bytes, sends `bytes`, then drops the connection.
  void set_cut_download(std::string bytes, std::size_t announced);

  std::string base_url() const { return server_.base_url(); }
  LoopbackServer& server() { return server_; }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::size_t announced = 0;  // > body size: cut short
  };
  Reply check_reply() const;
  Reply download_reply() const;

  mutable std::mutex mutex_;
  Reply check_{200, "{\"update_available\": false}", 0};
  Reply download_{404, "", 0};
  LoopbackServer server_;
};

}  // namespace tav::testing
