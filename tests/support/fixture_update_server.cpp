/*
 * Stands in for the update service on a LoopbackServer. A GET on the check path and a POST on the
 * download path each copy the configured Reply under mutex_ and answer from that copy, so setters
 * may run while the server is live. A handler uses whichever reply was set last before it took its
 * copy.
 */
#include "tests/support/fixture_update_server.h"

#include <algorithm>
#include <memory>

namespace tav::testing {

FixtureUpdateServer::FixtureUpdateServer() {
  server_.get(kCheckPath, [this](const httplib::Request&, httplib::Response& res) {
    const Reply reply = check_reply();
    res.status = reply.status;
    res.set_content(reply.body, "application/json; charset=utf-8");
  });
  server_.post(kDownloadPath, [this](const httplib::Request&, httplib::Response& res) {
    const Reply reply = download_reply();
    res.status = reply.status;
    // When announced is not above the body size, the whole body goes out at once, typed as a zip
    // on status 200 and as JSON otherwise.
    if (reply.announced <= reply.body.size()) {
      res.set_content(reply.body, reply.status == 200 ? "application/zip" : "application/json; charset=utf-8");
      return;
    }
    // The body is shared with the provider, which announces `announced` bytes. With a 100-byte
    // body and 500 announced, it writes bytes 0..99, then returns false at offset 100, so the
    // client sees 100 of 500 bytes.
    auto bytes = std::make_shared<std::string>(reply.body);
    res.set_content_provider(reply.announced, "application/zip",
                             [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= bytes->size()) return false;  // drops the connection
                               const std::size_t n = std::min(length, bytes->size() - offset);
                               sink.write(bytes->data() + offset, n);
                               return true;
                             });
  });
  server_.start();
}

void FixtureUpdateServer::set_check_reply(int status, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // announced is reset to 0, so these replies are sent whole.
  check_ = {status, std::move(body), 0};
}

void FixtureUpdateServer::set_package(std::string bytes) { set_download_reply(200, std::move(bytes)); }

void FixtureUpdateServer::set_download_reply(int status, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  download_ = {status, std::move(body), 0};
}

void FixtureUpdateServer::set_cut_download(std::string bytes, std::size_t announced) {
  std::lock_guard<std::mutex> lock(mutex_);
  download_ = {200, std::move(bytes), announced};
}

FixtureUpdateServer::Reply FixtureUpdateServer::check_reply() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return check_;
}

FixtureUpdateServer::Reply FixtureUpdateServer::download_reply() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return download_;
}

}  // namespace tav::testing
