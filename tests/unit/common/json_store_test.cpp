/*
 * Tests the JSON store helpers. write_json and format_json must produce two-space indented text
 * with members in insertion order and the platform's line end. read_json must return the caller's
 * fallback for anything it cannot read, and boolean_value, loose_int, int_value and text_or_empty
 * coerce loosely typed values. store_lines rewrites expected texts written with '\n' to the
 * platform line end, so the byte-exact checks run unchanged everywhere. format_json is also
 * compared with the library's dump on randomly built values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/json_store.h"
#include "tests/support/process_env.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Store text as written on this platform, whose line end (CR LF on Windows) is taken from the
// writer's output for a one-element list, "[<end>  1<end>]".
std::string store_lines(const std::string& text) {
  const std::string list = format_json(Json::array({1}));
  // The text between byte 1 and the first space is the line end. That gives "\n" (1 byte), or
  // "\r\n" (2 bytes) when the writer emits "[\r\n  1\r\n]".
  const std::string end = list.substr(1, list.find(' ') - 1);
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(WriteJson, ByteExactFormat) {
  TempDir dir;
  Json value = Json::object();
  // Members are added out of alphabetical order, so the expected text shows that insertion order
  // is kept rather than sorted.
  value["zeta"] = "账号001";
  value["alpha"] = Json::array({1, 2.5, true, nullptr});
  value["empty_list"] = Json::array();
  value["empty_object"] = Json::object();
  // Quotes and a newline inside strings must come out escaped, and the empty list and object above
  // must stay on one line as [] and {}.
  value["nested"] = Json{{"b", "x\ny"}, {"a", "\"q\""}};
  write_json(dir / "s.json", value);
  EXPECT_EQ(read_file(dir / "s.json"), store_lines("{\n"
                                                   "  \"zeta\": \"账号001\",\n"
                                                   "  \"alpha\": [\n"
                                                   "    1,\n"
                                                   "    2.5,\n"
                                                   "    true,\n"
                                                   "    null\n"
                                                   "  ],\n"
                                                   "  \"empty_list\": [],\n"
                                                   "  \"empty_object\": {},\n"
                                                   "  \"nested\": {\n"
                                                   "    \"b\": \"x\\ny\",\n"
                                                   "    \"a\": \"\\\"q\\\"\"\n"
                                                   "  }\n"
                                                   "}"));
}

// The store writer is our own; the library's dump is the reference for every byte of it,
// broken UTF-8, control characters, big and negative numbers and floats included.
TEST(FormatJson, SameBytesAsTheLibrary) {
  // A fixed seed builds the same 3000 values on every run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(20261216);
  const std::vector<std::string> pieces = {"",     "a",    "账号", "\"",   "\\",       "\n",           "\t",
                                           "\x01", "\x1f", "\x7f", "\xff", "\xe8\xb4", "\xed\xa0\x80", "\xc0\xaf",
                                           "😀",    "/",    "\r\n"};
  const auto random_text = [&] {
    std::string s;
    for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i) {
      s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    }
    return s;
  };
  std::function<Json(int)> random_value = [&](int depth) -> Json {
    // Past depth 3 only the scalar cases 0 to 5 can be drawn, which bounds recursion. Below that,
    // arrays (6) and objects (7) can be drawn as well.
    switch (std::uniform_int_distribution<int>(0, depth > 3 ? 5 : 7)(rng)) {
      case 0:
        return nullptr;
      case 1:
        return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
      case 2:
        return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(rng);
      case 3:
        return std::uniform_int_distribution<std::uint64_t>(0, UINT64_MAX)(rng);
      case 4:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
      case 5:
        return random_text();
      case 6: {
        Json a = Json::array();
        for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i)
          o[random_text()] = random_value(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 3000; ++round) {
    const Json value = random_value(0);
    // The reference indents by 2 spaces and passes UTF-8 through unescaped (ensure_ascii false).
    // It uses the replace handler, so invalid UTF-8 becomes U+FFFD instead of throwing.
    std::string expected = value.dump(2, ' ', false, Json::error_handler_t::replace);
#ifdef _WIN32
    // A '\r' goes before each '\n'. The search resumes at at + 2 because the insert moved that
    // '\n' one place to the right.
    for (std::size_t at = expected.find('\n'); at != std::string::npos; at = expected.find('\n', at + 2)) {
      expected.insert(at, 1, '\r');
    }
#endif
    ASSERT_EQ(format_json(value), expected) << "round " << round;
  }
}

TEST(WriteJson, CreatesFoldersAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/store.json";
  write_json(target, Json::array({"x"}));
  EXPECT_TRUE(fs::exists(target));
  // The temporary file, named after the target plus ".tmp", must be gone after a successful write.
  EXPECT_FALSE(fs::exists(dir / "a/b/c/store.json.tmp"));
  EXPECT_EQ(read_json(target, nullptr), Json::array({"x"}));
}

TEST(WriteJson, FailedWriteKeepsTheTarget) {
  if (!testing::folder_modes_enforced()) {
    // Block the temporary name with a folder instead.
    TempDir dir;
    write_json(dir / "store.json", Json::array({"old"}));
    // A folder at the temporary file's name means the new text cannot be written there. write_json
    // must throw and leave the old content in place.
    fs::create_directories(dir / "store.json.tmp");
    EXPECT_ANY_THROW(write_json(dir / "store.json", Json::array({"new"})));
    EXPECT_EQ(read_json(dir / "store.json", nullptr), Json::array({"old"}));
    return;
  }
  TempDir dir;
  write_json(dir / "ro/store.json", Json::array({"old"}));
  // With only read and execute on "ro", no new file can be created inside it, so the replacing
  // write fails.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_ANY_THROW(write_json(dir / "ro/store.json", Json::array({"new"})));
  // Write access is given back even if the check above failed, since EXPECT does not stop the
  // test.
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(read_json(dir / "ro/store.json", nullptr), Json::array({"old"}));
}

TEST(ReadJson, FallbackCases) {
  TempDir dir;
  const Json fallback = Json{{"fallback", true}};
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not json", "{not json"},
      {"empty", ""},
      {"bad utf8", std::string("{\"a\": \"\xff\xfe\"}")},
      {"truncated", "{\"a\": [1, 2"},
  };
  for (const auto& c : cases) {
    write_file(dir / "f.json", c.bytes);
    EXPECT_EQ(read_json(dir / "f.json", fallback), fallback) << c.name;
  }
  EXPECT_EQ(read_json(dir / "missing.json", fallback), fallback);
  write_file(dir / "list.json", "[1]");
  // A valid list is returned even though the fallback is an object; read_json does not match
  // types.
  EXPECT_EQ(read_json(dir / "list.json", fallback), Json::array({1})) << "type is the caller's business";
}

TEST(ReadJson, KeepsMemberOrderAndUnknownMembers) {
  TempDir dir;
  // Members are unsorted at both levels. A read followed by a write must keep z, a, m and, in the
  // nested object, y then b.
  write_file(dir / "o.json", R"({"z": 1, "a": {"y": 2, "b": 3}, "m": "名"})");
  const Json v = read_json(dir / "o.json", nullptr);
  write_json(dir / "o2.json", v);
  EXPECT_EQ(read_file(dir / "o2.json"),
            store_lines("{\n  \"z\": 1,\n  \"a\": {\n    \"y\": 2,\n    \"b\": 3\n  },\n  \"m\": \"名\"\n}"));
}

TEST(BooleanValue, Table) {
  struct Case {
    Json value;
    bool fallback;
    bool expected;
  };
  // Null gives the fallback. Text is trimmed and its case ignored ("  YeS \n" is true). Rows such
  // as "0", "no", "off" and "" are false even with a fallback of true. The integers 1 and 0 map
  // directly, but 1.0 and "1.0" are false. Arrays and objects are false regardless of the
  // fallback.
  const Case cases[] = {
      {nullptr, true, true},
      {nullptr, false, false},
      {true, false, true},
      {false, true, false},
      {"yes", false, true},
      {"  YeS \n", false, true},
      {"是", false, true},
      {"1", false, true},
      {"on", false, true},
      {"TRUE", false, true},
      {"", true, false},
      {"0", true, false},
      {"no", true, false},
      {"off", true, false},
      {1, false, true},
      {0, true, false},
      {1.0, false, false},
      {"1.0", false, false},
      {Json::array(), true, false},
      {Json::object(), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boolean_value(c.value, c.fallback), c.expected) << c.value.dump() << " fallback " << c.fallback;
  }
}

TEST(LooseInt, Table) {
  struct Case {
    Json value;
    std::optional<long long> expected;
  };
  // Numbers truncate toward zero (3.9 gives 3, -3.9 gives -3). Trimmed, signed integer text
  // parses, while decimal text, empty or other text, null and arrays give no value. A 20-digit
  // number past long long's range also gives no value rather than wrapping.
  const Case cases[] = {
      {5, 5},
      {-3, -3},
      {3.9, 3},
      {-3.9, -3},
      {"42", 42},
      {" 7 ", 7},
      {"+8", 8},
      {"-2", -2},
      {"3.5", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {nullptr, std::nullopt},
      {Json::array(), std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loose_int(c.value), c.expected) << c.value.dump();
  // A value that loose_int rejects ("x") yields int_value's fallback 3. A number is not text, so
  // text_or_empty returns "".
  EXPECT_EQ(int_value("x", 3), 3);
  EXPECT_EQ(text_or_empty(5), "");
  EXPECT_EQ(text_or_empty("t"), "t");
}

}  // namespace
}  // namespace tav
