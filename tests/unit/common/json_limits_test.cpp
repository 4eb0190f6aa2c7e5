/*
 * Tests the JSON depth guard. json_depth_overflow scans raw text and returns the byte offset where
 * nesting first passes 64 levels. parse_json throws JsonDepthError on such input, and
 * parse_json_or_discarded turns this and other parse failures into a discarded value. read_json
 * falls back to its default when a stored file is too deep. The nested helper builds most inputs,
 * and the expected offsets follow from its layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json_limits.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using testing::TempDir;
using testing::write_file;

// `levels` arrays inside an object member, with a scalar at the bottom.
std::string nested(int levels, const char* open = "[", const char* close = "]") {
  // Example: nested(2) is {"a":[[1]],"b":1}. The prefix {"a": is 5 bytes, so the k-th opener sits
  // at byte 4 + k. The object is level 1, so nested(64) reaches level 65 at byte 68.
  std::string text = "{\"a\":";
  for (int i = 0; i < levels; ++i) text += open;
  text += "1";
  for (int i = 0; i < levels; ++i) text += close;
  return text + ",\"b\":1}";
}

TEST(JsonDepth, BoundCountsContainersOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> overflow;
  };
  const Case cases[] = {
      {"object plus 63 arrays", nested(63), std::nullopt},
      {"object plus 64 arrays", nested(64), 68},
      {"objects", std::string(64, '{') + std::string(64, '}'), std::nullopt},
      {"65 objects", std::string(65, '{'), 64},
      {"brackets inside a text", "[\"" + std::string(200, '[') + "\"]", std::nullopt},
      {"escaped quote keeps the text open", "[\"\\\"" + std::string(200, '{') + "\"]", std::nullopt},
      {"escaped backslash closes it", "[\"\\\\\"" + std::string(200, '{'), 68},
      {"closers do not go below zero", std::string(100, ']') + std::string(64, '['), std::nullopt},
      {"scalars", "\"x\" 1 true", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth_overflow(c.text), c.overflow) << c.name;
}

TEST(JsonDepth, ParseRefusesDeepInputBeforeBuildingIt) {
  // Deep enough to overflow the stack when such a value is copied or printed.
  const std::string hostile = nested(100000);
  try {
    parse_json(hostile);
    ADD_FAILURE() << "accepted";
  } catch (const JsonDepthError& e) {
    // Offset 68 matches nested(64), so the scan reports the first byte past the limit even though
    // the input goes far deeper.
    EXPECT_EQ(e.offset, 68u);
    EXPECT_EQ(std::string(e.what()), "JSON nests deeper than 64 levels (at byte 68)");
  }
  EXPECT_TRUE(parse_json_or_discarded(hostile).is_discarded());
  // Object openers ({"k": per level) are refused just like arrays.
  EXPECT_TRUE(parse_json_or_discarded(nested(100000, "{\"k\":", "}")).is_discarded());

  // nested(63) is 64 levels in all, the deepest that still parses.
  const Json ok = parse_json(nested(63));
  EXPECT_EQ(ok["b"], 1);
  EXPECT_THROW(parse_json("{\"a\": [1, 2"), Json::parse_error);
  // Nlohmann reports an overflowing number as out_of_range; from outside it is just bad JSON.
  try {
    parse_json("{\"n\": 1e400}");
    ADD_FAILURE() << "accepted";
  } catch (const Json::parse_error& e) {
    EXPECT_EQ(std::string(e.what()), "[json.exception.parse_error.101] parse error: number overflow parsing '1e400'");
  }
  EXPECT_TRUE(parse_json_or_discarded("{\"n\": -1e400}").is_discarded());
  EXPECT_TRUE(parse_json_or_discarded("{\"a\": [1, 2").is_discarded());
  // Brackets inside a string do not count, and the value parses normally.
  EXPECT_EQ(parse_json_or_discarded("[1,\"[[[\"]"), Json::array({1, "[[["}));
}

TEST(ReadJson, DeepStoreCountsAsUnreadable) {
  TempDir dir;
  // The outer "[" adds one more level on top of the 100001 levels from nested.
  write_file(dir / "videos.json", "[" + nested(100000) + "]");
  const Json stored = read_json(dir / "videos.json", Json::array());
  EXPECT_TRUE(stored == Json::array()) << "a store nested 100000 levels deep was returned";
  // Here 1 + 1 + 62 = 64 levels, exactly the limit, so the stored list is read back with its one
  // element.
  write_file(dir / "videos.json", "[" + nested(62) + "]");
  EXPECT_EQ(read_json(dir / "videos.json", Json::array()).size(), 1u);
}

}  // namespace
}  // namespace tav
