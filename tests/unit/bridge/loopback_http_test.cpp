// The bridge's own loopback client: reply framing as a table, and real exchanges with a server
// on 127.0.0.1 (headers and body sent, chunked replies, refusal, a server that never answers).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "bridge/loopback_http.h"
#include "tests/support/fake_desk.h"
#include "tests/support/loopback_server.h"

namespace tav::bridge {
namespace {

using namespace std::chrono_literals;

// Each case is a whole reply as received; status 0 means parse_loopback_reply must throw
// LoopbackError. The cases require a three-digit status, an unsigned and consistent
// Content-Length, and chunked only as the sole and last coding, with hex sizes, CRLF after each
// chunk's data and a closing blank line. A 100 reply is skipped but 101 is refused, 204 has no
// body, and any coding other than identity is refused.
TEST(LoopbackReply, Framing) {
  struct Case {
    const char* name;
    std::string bytes;
    long status;  // 0: refused
    std::string reason;
    std::string body;
  };
  // Bytes past Content-Length are dropped. With neither a length nor chunking, the body runs to
  // the end of the bytes.
  const std::vector<Case> cases = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "OK", "hello"},
      {"length cuts what follows", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nhello", 200, "OK", "he"},
      {"to the end of the connection", "HTTP/1.0 404 Not Found\r\n\r\n{\"error\":\"x\"}", 404, "Not Found",
       "{\"error\":\"x\"}"},
      {"no reason phrase", "HTTP/1.1 500 \r\nContent-Length: 0\r\n\r\n", 500, "", ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200,
       "OK", "abcde"},
      {"chunked, last chunk missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 0, "", ""},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 0, "", ""},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, "", ""},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 0, "", ""},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nab", 0, "", ""},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", 0, "", ""},
      {"status out of range", "HTTP/1.1 999 Odd\r\n\r\n", 0, "", ""},
      {"headers never end", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", 0, "", ""},
      {"nothing", "", 0, "", ""},
      // Interim answers come before the real one and are not it.
      {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}", 201,
       "Created", "{}"},
      {"only 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n", 0, "", ""},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", 0, "", ""},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\nstray", 204, "No Content", ""},
      {"status code of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", 0, "", ""},
      {"status code of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", 0, "", ""},
      {"status code and reason run together", "HTTP/1.1 200OK\r\nContent-Length: 0\r\n\r\n", 0, "", ""},
      {"version not a digit", "HTTP/1.x 200 OK\r\nContent-Length: 0\r\n\r\n", 0, "", ""},
      {"chunk data not followed by its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY1\r\nd\r\n0\r\n\r\n", 0, "", ""},
      {"chunk size with a sign", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+3\r\nabc\r\n0\r\n\r\n", 0, "",
       ""},
      {"chunked with trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: 1\r\n\r\n",
       200, "OK", "ab"},
      {"chunked, final line end missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", 0,
       "", ""},
      {"chunked in capitals", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200, "OK",
       "ab"},
      // Codings it cannot undo: the coded bytes would pass for the body.
      {"gzip under chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 0, "",
       ""},
      {"codings over two headers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 0, "",
       ""},
      {"chunked not last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nab", 0, "", ""},
      {"compressed content", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 2\r\n\r\nab", 0, "", ""},
      {"identity content coding", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 2\r\n\r\nab", 200,
       "OK", "ab"},
      {"chunked and a length",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n2\r\nab\r\n0\r\n\r\n", 0, "", ""},
      // Header lines it cannot read.
      {"header line without a colon", "HTTP/1.1 200 OK\r\nContent-Length 2\r\n\r\nab", 0, "", ""},
      {"blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nab", 0, "", ""},
      {"folded header line", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  2\r\nContent-Length: 2\r\n\r\nab", 0, "", ""},
      {"bare line feed in the head", "HTTP/1.1 200 OK\r\nX-A: 1\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nab", 0,
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status == 0) {
      EXPECT_THROW(parse_loopback_reply(c.bytes), LoopbackError);
      continue;
    }
    const LoopbackResponse r = parse_loopback_reply(c.bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.body, c.body);
  }
}

// The watcher sees the reply grow piece by piece and says "whole" exactly once the bytes hold
// all of it, wherever the pieces are cut.
TEST(LoopbackReply, WatcherFollowsAGrowingReply) {
  // 20000 one-byte chunks, letters cycling from a to z, form a long reply the watcher must follow
  // across many calls without losing its place.
  std::string many_chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20000; ++i) many_chunks += "1\r\n" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
  const std::string many_end = "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t whole_at;  // length of the shortest prefix that is whole; npos: only at the end
  };
  const std::string length_reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  // 25 is the byte length of "HTTP/1.1 100 Continue\r\n\r\n", so the reply is whole only where the
  // real reply after it ends. A reply framed by connection close is never whole from its bytes
  // alone.
  const std::vector<Case> cases = {
      {"content length", length_reply, length_reply.size()},
      {"chunked", chunked, chunked.size()},
      {"many one-byte chunks", many_chunks + many_end, many_chunks.size() + many_end.size()},
      {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + length_reply, 25 + length_reply.size()},
      {"to the end of the connection", "HTTP/1.0 404 Not Found\r\n\r\n{}", std::string::npos},
  };
  for (const auto& c : cases) {
    // Pieces of 1, 7 and 16384 bytes move the cut points across every boundary: single bytes, odd
    // splits inside markers, and most replies in one piece.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16384}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      // A fresh watcher for each run is handed the whole received prefix every time, and the loop
      // stops at its first true.
      ReplyWatcher watcher;
      std::string received;
      std::size_t whole_at = std::string::npos;
      for (std::size_t at = 0; at < c.bytes.size() && whole_at == std::string::npos; at += piece) {
        received += c.bytes.substr(at, piece);
        if (watcher.complete(received)) whole_at = received.size();
      }
      if (c.whole_at == std::string::npos) {
        EXPECT_EQ(whole_at, std::string::npos);
      } else {
        // Whole within the piece that brought the last needed byte.
        EXPECT_GE(whole_at, c.whole_at);
        // Example: the Content-Length reply is 43 bytes. In pieces of 7 the prefix grows to 42 and
        // then to 43, the last piece being short, so whole_at is 43, within 43 to 49.
        EXPECT_LT(whole_at, c.whole_at + piece);
      }
    }
  }
  // A chunk size that is not hex makes complete throw rather than wait for more bytes.
  ReplyWatcher broken;
  EXPECT_THROW(broken.complete("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"), LoopbackError);
  // Parsing the long reply joins all 20000 chunks, starting with a, b, c.
  const LoopbackResponse r = parse_loopback_reply(many_chunks + many_end);
  EXPECT_EQ(r.body.size(), 20000u);
  EXPECT_EQ(r.body.substr(0, 3), "abc");
}

// Against a real server on the loopback address: the target, headers and UTF-8 body arrive as
// given, the client sends Connection: close, and a chunked reply of three 10000-byte pieces is
// joined in order.
TEST(LoopbackRequest, SendsHeadersAndBodyAndReadsChunkedReplies) {
  testing::LoopbackServer server;
  server.post("/api/x", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"echo\":" + req.body + "}", "application/json");
  });
  server.get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    // The provider is called with the offset sent so far: at 0, 10000 and 20000 it writes a piece
    // of a, b or c, and at 30000 it ends the stream.
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset < 30000) {
        const std::string piece(10000, static_cast<char>('a' + offset / 10000));
        sink.write(piece.data(), piece.size());
      } else {
        sink.done();
      }
      return true;
    });
  });
  server.start();

  LoopbackRequest post;
  post.port = server.port();
  post.method = "POST";
  post.target = "/api/x?name=%E8%B4%A6";
  post.headers = {{"Authorization", "Bearer t0ken"}, {"Content-Type", "application/json; charset=utf-8"}};
  post.body = "{\"a\":\"账号\"}";
  const LoopbackResponse r = loopback_request(post);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"echo\":{\"a\":\"账号\"}}");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/api/x?name=%E8%B4%A6");
  EXPECT_EQ(seen.header("Authorization"), "Bearer t0ken");
  EXPECT_EQ(seen.header("Connection"), "close");

  LoopbackRequest get;
  get.port = server.port();
  get.target = "/chunked";
  const LoopbackResponse chunked = loopback_request(get);
  EXPECT_EQ(chunked.body, std::string(10000, 'a') + std::string(10000, 'b') + std::string(10000, 'c'));

  // A header value holding CR LF would form a header line of its own, so the request throws
  // LoopbackError instead of being sent.
  post.headers.emplace_back("X-Injected", "a\r\nEvil: 1");
  EXPECT_THROW(loopback_request(post), LoopbackError);
}

TEST(LoopbackRequest, RefusedAndSilentServersFailWithinTheirTimeOut) {
  LoopbackRequest refused;
  refused.port = testing::unused_port();
  try {
    loopback_request(refused);
    ADD_FAILURE() << "a closed port answered";
  } catch (const LoopbackError& e) {
    EXPECT_NE(std::string(e.what()).find("无法连接 127.0.0.1:"), std::string::npos) << e.what();
  }

  // The handler waits on this condition until the test sets done, so the server answers nothing
  // while the client waits out its 300 ms.
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  testing::LoopbackServer silent;
  silent.get("/health", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return done; });
    res.set_content("{}", "application/json");
  });
  silent.start();
  LoopbackRequest wait;
  wait.port = silent.port();
  wait.target = "/health";
  wait.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  try {
    loopback_request(wait);
    ADD_FAILURE() << "a silent server answered";
  } catch (const LoopbackError& e) {
    EXPECT_NE(std::string(e.what()).find("超时"), std::string::npos) << e.what();
  }
  // The 5 s bound is loose on purpose, enough to show the 300 ms time-out ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  {
    // Releasing the blocked handler lets it return before silent goes out of scope.
    std::lock_guard lock(mutex);
    done = true;
  }
  released.notify_all();
}

}  // namespace
}  // namespace tav::bridge
