/*
 * Serves scripted replies on a loopback HTTP server for client tests. A test gives each path a
 * list of FixtureReply values with serve or serve_sequence. Each GET counts a hit and takes the
 * reply at that hit's index, repeating the last one once the list runs out. A generated or
 * file-backed body is streamed in chunks and can be cut off after cut_after bytes, and a stalled
 * reply holds its request until release_stalled or destruction. hits_, replies_,
 * release_generation_ and stopping_ are shared between the test thread and the server threads
 * under mutex_, and changed_ wakes both hit waiters and stalled requests.
 */
#include "tests/support/fixture_http_server.h"

#include <algorithm>
#include <fstream>
#include <memory>

namespace tav::testing {

namespace {

// Writes `total` bytes from `fill(offset, buffer)` in chunks; stops early at `limit`.
void stream_reply(httplib::Response& res, std::uint64_t total, const std::string& content_type, std::uint64_t limit,
                  std::function<void(std::uint64_t, std::string&)> fill) {
  // The announced length is total, but the provider is asked for data from the offset reached so
  // far and ends the reply at limit. With total 1000 and limit 400, bytes 0..399 go out, then
  // returning false drops the connection short of the promised length.
  res.set_content_provider(
      static_cast<std::size_t>(total), content_type,
      [fill = std::move(fill), limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= limit) return false;  // breaks the connection off
        std::string chunk;
        const std::size_t n =
            std::min<std::size_t>({length, std::size_t{1} << 20, static_cast<std::size_t>(limit - offset)});
        chunk.resize(n);
        fill(offset, chunk);
        return sink.write(chunk.data(), chunk.size());
      });
}

}  // namespace

// Uses the same byte formula as the generated stream in answer, so a test can compare a downloaded
// body of `size` bytes with this string.
std::string fixture_bytes(std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

// Only size and type are set, so answer takes its generated-stream branch.
FixtureReply video_reply(std::uint64_t size, std::string content_type) {
  FixtureReply r;
  r.size = size;
  r.content_type = std::move(content_type);
  return r;
}

FixtureReply html_reply(std::string html) {
  FixtureReply r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(html);
  return r;
}

// The body is sent as plain text with the given status.
FixtureReply status_reply(int status, std::string body) {
  FixtureReply r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = std::move(body);
  return r;
}

// The body stays empty; answer adds the Location header from `location`.
FixtureReply redirect_reply(std::string location, int status) {
  FixtureReply r;
  r.status = status;
  r.content_type = "text/plain";
  r.location = std::move(location);
  return r;
}

// Announces `promised` generated bytes and drops the connection after `sent` of them; the content
// type is left at its default.
FixtureReply broken_reply(std::uint64_t promised, std::uint64_t sent) {
  FixtureReply r;
  r.size = promised;
  r.cut_after = sent;
  return r;
}

// Such a request is answered only after release_stalled or the server's destruction.
FixtureReply stalled_reply() {
  FixtureReply r;
  r.stall = true;
  return r;
}

// The file's size is read when a request arrives, not here.
FixtureReply file_reply(std::filesystem::path file, std::string content_type) {
  FixtureReply r;
  r.file = std::move(file);
  r.content_type = std::move(content_type);
  return r;
}

// The catch-all route is set before start, and every path goes through answer.
FixtureHttpServer::FixtureHttpServer() {
  server_.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  server_.start();
}

FixtureHttpServer::~FixtureHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock and notified before stop, so any request stalled in answer wakes up and
    // returns rather than keep a handler waiting while the server shuts down.
    stopping_ = true;
  }
  changed_.notify_all();
  server_.stop();
}

void FixtureHttpServer::serve(const std::string& path, FixtureReply reply) { serve_sequence(path, {std::move(reply)}); }

void FixtureHttpServer::serve_sequence(const std::string& path, std::vector<FixtureReply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any earlier list but keeps the hit count. After 2 hits, a new list of 3 replies
  // answers the next hit with its third entry.
  replies_[path] = std::move(replies);
}

void FixtureHttpServer::release_stalled() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each call releases every request stalled at that moment; a request that stalls later waits
    // for the next call.
    ++release_generation_;
  }
  changed_.notify_all();
}

std::string FixtureHttpServer::url(const std::string& path) const { return server_.base_url() + path; }

int FixtureHttpServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

// changed_ is notified on every hit, so this returns true as soon as `count` is reached and false
// once `limit` passes.
bool FixtureHttpServer::wait_for_hits(const std::string& path, int count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    const auto it = hits_.find(path);
    return it != hits_.end() && it->second >= count;
  });
}

void FixtureHttpServer::answer(const httplib::Request& req, httplib::Response& res) {
  FixtureReply reply;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The hit is counted before the lookup, so 404 answers count too; `seen` is the count before
    // this hit.
    const int seen = hits_[req.path]++;
    changed_.notify_all();
    const auto it = replies_.find(req.path);
    if (it == replies_.end() || it->second.empty()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    const auto& list = it->second;
    // With a list of 2 replies, the third hit has seen 2 and takes list[1].
    reply = list[std::min<std::size_t>(static_cast<std::size_t>(seen), list.size() - 1)];
    if (reply.stall) {
      // The generation is noted before waiting, so only a later release (or stopping) ends the
      // wait. The released request gets a 503.
      const std::uint64_t generation = release_generation_;
      changed_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
      res.status = 503;
      res.set_content("released", "text/plain");
      return;
    }
  }
  // The lock is released by this point, so streaming a body does not block other requests or the
  // test thread.
  res.status = reply.status;
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  if (!reply.file.empty()) {
    // The shared stream lives on inside the provider after answer returns; each chunk seeks to its
    // own offset before reading.
    auto in = std::make_shared<std::ifstream>(reply.file, std::ios::binary);
    const auto total = static_cast<std::uint64_t>(std::filesystem::file_size(reply.file));
    stream_reply(res, total, reply.content_type, reply.cut_after, [in](std::uint64_t offset, std::string& chunk) {
      in->seekg(static_cast<std::streamoff>(offset));
      in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    });
  } else if (reply.size > 0) {
    stream_reply(res, reply.size, reply.content_type, reply.cut_after, [](std::uint64_t offset, std::string& chunk) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(((offset + i) * 131 + 7) & 0xFF);
    });
  } else if (reply.content_type.empty()) {
    res.body = reply.body;
  } else {
    res.set_content(reply.body, reply.content_type);
  }
}

}  // namespace tav::testing
