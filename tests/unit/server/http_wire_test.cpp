/*
 * Checks the HTTP wire helpers. These split request targets, decode query strings, and decide body
 * length and framing from headers. They also parse JSON payloads, escape HTML for the setup page,
 * and pick the headers for file replies. Most tests are tables run in a loop, with the input
 * attached to any failure. Refusals surface as `UserError`, whose message text is compared
 * exactly.
 */
#include <gtest/gtest.h>

#include "desk/core/user_error.h"
#include "desk/server/http_wire.h"

namespace tav {
namespace {

TEST(HttpWire, SplitTargetKeepsRawPathAndQuery) {
  // The fragment and the '?' are dropped, but percent escapes in the path stay undecoded, as the
  // heal%74h case shows.
  EXPECT_EQ(split_target("/api/status?x=1#frag"), (std::pair<std::string, std::string>{"/api/status", "x=1"}));
  EXPECT_EQ(split_target("/heal%74h"), (std::pair<std::string, std::string>{"/heal%74h", ""}));
  EXPECT_EQ(split_target("/setup?"), (std::pair<std::string, std::string>{"/setup", ""}));
}

TEST(HttpWire, QueryDecodingTable) {
  struct Case {
    const char* query;
    bool first_wins;
    Json expected;
  };
  // '+' becomes a space and percent escapes decode as UTF-8. A later duplicate wins unless
  // `first_wins` is set. Empty values and bare keys without '=' are dropped, while an empty key is
  // kept. Malformed escapes stay as literal text.
  const Case cases[] = {
      {"a=1&b=x+y&c=%E4%B8%AD", false, Json{{"a", "1"}, {"b", "x y"}, {"c", "中"}}},
      {"a=1&a=2", false, Json{{"a", "2"}}},
      {"a=1&a=2", true, Json{{"a", "1"}}},
      {"a=&b=2&flag&=3", false, Json{{"b", "2"}, {"", "3"}}},
      {"a=&a=9", true, Json{{"a", "9"}}},  // a blank first value does not count
      {"k=%zz%4", false, Json{{"k", "%zz%4"}}},
      {"", false, Json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_query(c.query, c.first_wins), c.expected) << c.query;
  }
  const Json broken = parse_query("n=%FFok");
  EXPECT_EQ(broken["n"], "\xEF\xBF\xBDok") << "invalid UTF-8 becomes U+FFFD, so replies never fail";
}

// An absent header means 0 and surrounding spaces are allowed. Values above `MAX_BODY_BYTES`, even
// ones too large for 64 bits, are capped rather than refused. Signs, decimals, hex and empty text
// give nullopt.
TEST(HttpWire, BodyLengthTable) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {"0", 0},
      {"17", 17},
      {" 17 ", 17},
      {"+5", std::nullopt},
      {"5242880", MAX_BODY_BYTES},
      {"5242881", MAX_BODY_BYTES},
      {"99999999999999999999999999", MAX_BODY_BYTES},
      {"-1", std::nullopt},
      {"abc", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_length(c.header), c.expected) << c.header.value_or("<absent>");
  }
}

// Repeated Content-Length values must agree after trimming, and any malformed one refuses the
// request. Both headers together are refused. Transfer-Encoding must be a single chunked value,
// matched case-insensitively and trimmed, and a refusal lists all values joined with ", ".
TEST(HttpWire, BodyFramingTable) {
  using Headers = std::vector<std::string>;
  struct Case {
    Headers lengths;
    Headers encodings;
    std::optional<BodyFraming> expected;  // nothing: refused
    std::string refusal;
  };
  const Case cases[] = {
      {{}, {}, BodyFraming{false, 0}, ""},
      {{"12"}, {}, BodyFraming{false, 12}, ""},
      {{"12", " 12 "}, {}, BodyFraming{false, 12}, ""},
      {{"99999999"}, {}, BodyFraming{false, MAX_BODY_BYTES}, ""},
      {{}, {" CHUNKED "}, BodyFraming{true, 0}, ""},
      {{"12", "13"}, {}, std::nullopt, "Content-Length 不一致"},
      {{"12", "+12"}, {}, std::nullopt, "Content-Length 必须是非负整数"},
      {{"-0"}, {}, std::nullopt, "Content-Length 必须是非负整数"},
      {{"1, 1"}, {}, std::nullopt, "Content-Length 必须是非负整数"},
      {{"0"}, {"chunked"}, std::nullopt, "Content-Length 与 Transfer-Encoding 不能同时出现"},
      {{}, {"gzip"}, std::nullopt, "不支持的 Transfer-Encoding：gzip"},
      {{}, {"chunked", "chunked"}, std::nullopt, "不支持的 Transfer-Encoding：chunked, chunked"},
      {{}, {"chunked, identity"}, std::nullopt, "不支持的 Transfer-Encoding：chunked, identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lengths) + " " + ::testing::PrintToString(c.encodings));
    // An accepted case must have an expected framing, and a thrown `UserError` must match the
    // refusal text; any other exception type escapes and fails the test.
    try {
      const BodyFraming framing = body_framing(c.lengths, c.encodings);
      ASSERT_TRUE(c.expected) << "accepted";
      EXPECT_EQ(framing.chunked, c.expected->chunked);
      EXPECT_EQ(framing.length, c.expected->length);
    } catch (const UserError& e) {
      EXPECT_FALSE(c.expected) << e.what();
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
}

// A payload must be a UTF-8 JSON object with nothing after it and limited nesting; each refusal
// has its own message.
TEST(HttpWire, PayloadMustBeUtf8JsonObject) {
  EXPECT_EQ(parse_payload(R"({"name":"甲","n":1})"), (Json{{"name", "甲"}, {"n", 1}}));
  auto message = [](std::string_view body) {
    try {
      parse_payload(body);
    } catch (const UserError& e) {
      return std::string(e.what());
    }
    return std::string("<accepted>");
  };
  EXPECT_EQ(message("[1,2]"), "请求内容必须是 JSON 对象");
  EXPECT_EQ(message("\"text\""), "请求内容必须是 JSON 对象");
  EXPECT_EQ(message("{\"a\":\"\xFF\"}"), "请求内容不是有效的 UTF-8 文本");
  EXPECT_NE(message("{\"a\":"), "<accepted>");
  EXPECT_NE(message("{\"a\":1}{"), "<accepted>") << "trailing bytes are not ignored";
  // Found by fuzzing: an overflowing number is bad input like any other, not an out_of_range
  // exception that slips past the handling of parse errors.
  EXPECT_EQ(message("{\"n\":7e777777}"),
            "[json.exception.parse_error.101] parse error: number overflow parsing '7e777777'");
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The 100000-deep body must produce the nesting refusal like the shallow cases rather than
  // failing in some other way.
  EXPECT_EQ(message(deep), "请求内容嵌套超过 64 层");
  // The outer object plus 63 arrays is accepted and one more array is refused, so the object
  // itself counts toward the 64 levels.
  EXPECT_EQ(message("{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}"), "<accepted>");
  EXPECT_EQ(message("{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}"), "请求内容嵌套超过 64 层");
}

TEST(HttpWire, SetupPageEscapesTheAccountName) {
  // All five characters < > " ' & are replaced, including the single quote, written as a hex
  // entity.
  EXPECT_EQ(html_escape(R"(<b onclick="x">'&')"), "&lt;b onclick=&quot;x&quot;&gt;&#x27;&amp;&#x27;");
  // The account name is inserted escaped, so a raw `<script>` tag never appears anywhere in the
  // page.
  const std::string page = setup_page("<script>alert('x')</script>");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("<title>Orlenta账号绑定</title>"), std::string::npos);
  EXPECT_NE(page.find("Orlenta账号绑定中"), std::string::npos);
  EXPECT_NE(page.find("绑定完成后可以关闭本页，视频记录会自动汇总到任务栏。"), std::string::npos);
}

TEST(HttpWire, FileReplyHeaders) {
  // The type comes from the extension, matched regardless of case, with folders and spaces in the
  // path ignored; an unknown or missing extension gives octet-stream.
  EXPECT_EQ(guess_content_type("a/b/分镜 1.MP4"), "video/mp4");
  EXPECT_EQ(guess_content_type("x.png"), "image/png");
  EXPECT_EQ(guess_content_type("x.unknownext"), "application/octet-stream");
  EXPECT_EQ(guess_content_type("noext"), "application/octet-stream");
  // The name is sent in the `filename*` form, with its UTF-8 bytes, spaces and parentheses
  // percent-encoded.
  EXPECT_EQ(content_disposition("图 1 (a).png"), "inline; filename*=UTF-8''%E5%9B%BE%201%20%28a%29.png");
}

}  // namespace
}  // namespace tav
