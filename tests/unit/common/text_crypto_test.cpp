/*
 * Tests the common text, hashing, path, form-encoding and Windows argument-quoting helpers. trim,
 * is_valid_utf8, code_point_length, lower and casefold are compared with ICU, both over every
 * scalar value and on random text that mixes valid and broken UTF-8. The hashes are checked
 * against fixed digests, including a file larger than one read block. path_within is checked
 * against ".." segments, names sharing a prefix and directory links. windows_quote_argument is
 * checked against a table of backslash and quote cases.
 */
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/http_client.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

TEST(Text, TrimUnicodeWhiteSpace) {
  // Ideographic, no-break and em spaces are stripped along with ASCII white space.
  EXPECT_EQ(trim("\u3000\u00a0 abc \t\n\u2003"), "abc");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("a b"), "a b");
}

// The UTF-8 walk and the white-space list are our own: every code point must agree with ICU.
TEST(Text, EveryCodePointAgreesWithIcu) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values and have no valid UTF-8 form, so they are skipped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char bytes[4];
    int32_t n = 0;
    // Writes 1 to 4 bytes and advances n; four bytes suffice up to U+10FFFF.
    U8_APPEND_UNSAFE(bytes, n, c);
    const std::string text(bytes, static_cast<std::size_t>(n));
    ASSERT_TRUE(is_valid_utf8(text)) << c;
    ASSERT_EQ(code_point_length(text), 1u) << c;
    // A single code point trims to empty exactly when ICU calls it white space.
    ASSERT_EQ(trim(text).empty(), static_cast<bool>(u_isUWhiteSpace(c))) << c;
  }
}

// trim works from both ends, the UTF-8 walk is our own and lower/casefold skip ICU for ASCII: all
// must give what a walk over every code point and ICU's own mapping give, broken UTF-8 included.
TEST(Text, TrimAndCaseMatchTheirReferenceOnRandomText) {
  // Each step decodes one code point with U8_NEXT. A broken sequence gives c < 0 and counts as
  // content, never as white space. begin marks the start of the first kept code point and end the
  // end of the last. begin starts at size, so an all-space text gives begin >= end and an empty
  // result.
  const auto reference_trim = [](std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::size_t begin = text.size(), end = 0;
    for (int32_t i = 0; i < length;) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(s, i, length, c);
      if (!(c >= 0 && u_isUWhiteSpace(c))) {
        if (begin == text.size()) begin = static_cast<std::size_t>(start);
        end = static_cast<std::size_t>(i);
      }
    }
    return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
  };
  // Counts U8_NEXT steps, so each broken sequence U8_NEXT consumes counts as one code point.
  const auto reference_length = [](std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::size_t n = 0;
    for (int32_t i = 0; i < length; ++n) {
      UChar32 c;
      U8_NEXT(s, i, length, c);
    }
    return n;
  };
  // Returns false at the first ill-formed sequence.
  const auto reference_valid = [](std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
      UChar32 c;
      U8_NEXT(s, i, length, c);
      if (c < 0) return false;
    }
    return true;
  };
  const auto icu_lower = [](std::string_view text) {
    // fromUTF8 turns each ill-formed sequence into U+FFFD, so lower and casefold must do the same
    // on broken input to match.
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    return u.toUTF8String(out);
  };
  const auto icu_fold = [](std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    return u.toUTF8String(out);
  };
  // The pieces include lone lead and continuation bytes, truncated sequences, an encoded
  // surrogate, overlong forms, a value past U+10FFFF, and 0x85 both as a raw byte and as U+0085.
  // Concatenation can also form new sequences across pieces, for example "\xe3\x80" followed by
  // "\x85".
  const std::vector<std::string> pieces = {" ",
                                           "\t",
                                           "\n",
                                           "\u3000",
                                           "\u00a0",
                                           "\u2003",
                                           "a",
                                           "Z",
                                           "账",
                                           "\x80",
                                           "\xe3\x80",
                                           "\xf0",
                                           "\xe3",
                                           "\xed\xa0\x80",
                                           "\xc2",
                                           "😀",
                                           "\xf0\x9f",
                                           "\x85",
                                           "\u0085",
                                           "İ",
                                           "K",
                                           "\xf4\x90\x80\x80",
                                           "\xe0\x80\xaf",
                                           "\xc0\xaf",
                                           "\xff",
                                           "\xf0\x90\x80",
                                           "plain ASCII words"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = std::uniform_int_distribution<int>(0, 6)(rng); i > 0; --i) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    }
    // PrintToString shows the raw bytes of a failing text.
    ASSERT_EQ(trim(text), reference_trim(text)) << ::testing::PrintToString(text);
    ASSERT_EQ(is_valid_utf8(text), reference_valid(text)) << ::testing::PrintToString(text);
    ASSERT_EQ(code_point_length(text), reference_length(text)) << ::testing::PrintToString(text);
    ASSERT_EQ(lower(text), icu_lower(text)) << ::testing::PrintToString(text);
    ASSERT_EQ(casefold(text), icu_fold(text)) << ::testing::PrintToString(text);
  }
  // The characters @ [ ` { sit just outside A–Z and a–z, so an off-by-one in an ASCII-only path
  // would show here.
  for (const char* ascii : {"", "Seedance PROMPT 01.TXT", "a-Z_~`@[{"}) {
    EXPECT_EQ(lower(ascii), icu_lower(ascii));
    EXPECT_EQ(casefold(ascii), icu_fold(ascii));
  }
}

TEST(Text, CodePointsAndCuts) {
  // 账 and 号 are 3 bytes each, 😀 is 4 and a is 1: 11 bytes but 4 code points. Cutting to 3 keeps 😀
  // whole.
  EXPECT_EQ(code_point_length("账号😀a"), 4u);
  EXPECT_EQ(cut_code_points("账号😀a", 3), "账号😀");
  // Asking for more code points than the text has returns it unchanged.
  EXPECT_EQ(cut_code_points("ab", 5), "ab");
}

TEST(Text, DecodesUtf8WithBomAndGb18030) {
  // A leading UTF-8 byte order mark is dropped.
  EXPECT_EQ(decode_utf8_or_gb18030("\xEF\xBB\xBF提示"), "提示");
  // "中文" in GB18030.
  EXPECT_EQ(decode_utf8_or_gb18030("\xD6\xD0\xCE\xC4"), "中文");
}

TEST(Text, Utf16RoundTripKeepsSurrogates) {
  const std::u16string u = to_utf16("a😀");
  // 😀 lies outside the Basic Multilingual Plane, so it takes a surrogate pair. u[1] is its high
  // half, and the round trip must rejoin both halves.
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[1], 0xD83D);
  EXPECT_EQ(from_utf16(u), "a😀");
}

TEST(Crypto, KnownVectors) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  testing::TempDir dir;
  // Larger than one 1 MiB block, so the block loop is exercised.
  const std::string big(3 * 1048576 + 17, 'x');
  testing::write_file(dir / "big", big);
  EXPECT_EQ(sha256_file(dir / "big"), sha256_hex(big));
  // A missing file throws filesystem_error rather than returning a digest.
  EXPECT_THROW(sha256_file(dir / "missing"), std::filesystem::filesystem_error);
}

TEST(Crypto, RandomAndUuid) {
  const std::string a = random_hex(32);
  // 32 random bytes give 64 hex digits.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, random_hex(32));
  const std::string u = uuid4();
  ASSERT_EQ(u.size(), 36u);
  // Version 4 layout: the digit '4' at index 14 and a variant digit from 8 to b at index 19.
  EXPECT_EQ(u[14], '4');
  EXPECT_TRUE(u[19] == '8' || u[19] == '9' || u[19] == 'a' || u[19] == 'b');
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  // Texts of different lengths are unequal.
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
}

TEST(Paths, WithinAndFirstExisting) {
  testing::TempDir dir;
  testing::write_file(dir / "a/file.txt", "x");
  EXPECT_TRUE(path_within(dir / "a/file.txt", dir.path()));
  // ".." segments are resolved before comparing.
  EXPECT_TRUE(path_within(dir / "a/../a/file.txt", dir / "a"));
  EXPECT_FALSE(path_within(dir / "a/../b", dir / "a"));
  // "ab" shares the text prefix "a" but is not inside it, so the comparison works by path
  // component.
  EXPECT_FALSE(path_within(dir / "ab", dir / "a"));
  // The empty text, the missing path and the folder are skipped, and the file is returned in the
  // preferred separator form.
  EXPECT_EQ(first_existing({"", path_text(dir / "missing"), path_text(dir / "a"), path_text(dir / "a/file.txt")}),
            path_text((dir / "a/file.txt").make_preferred()));
  // A folder alone does not count, so the result is empty.
  EXPECT_EQ(first_existing({path_text(dir / "a")}), "");
}

TEST(Paths, WithinResolvesLinksFirst) {
  testing::TempDir dir;
  testing::TempDir outside;
  if (const std::string why = testing::symlinks_unavailable(dir.path()); !why.empty()) GTEST_SKIP() << why;
  std::filesystem::create_directories(dir / "a");
  // The path is textually under "a" but resolves outside it through the link.
  std::filesystem::create_directory_symlink(outside.path(), dir / "a/escape");
  EXPECT_FALSE(path_within(dir / "a/escape/x", dir / "a"));
}

TEST(Encoding, FormAndPercent) {
  // UTF-8 bytes become uppercase %XX and a space becomes '+'. '&' and '=' are encoded, while '~'
  // is kept.
  EXPECT_EQ(form_encode("账号 a&b=c~"), "%E8%B4%A6%E5%8F%B7+a%26b%3Dc~");
  // '+' decodes to a space, and the incomplete "%2" at the end is kept as literal text.
  EXPECT_EQ(form_decode("%E8%B4%A6+x%2"), "账 x%2");
  // Here a space becomes %20 rather than '+', and '.' is kept.
  EXPECT_EQ(percent_encode("a b.mp4"), "a%20b.mp4");
}

TEST(Process, WindowsQuotingKeepsEachArgumentWhole) {
  struct Case {
    std::string arg, quoted;
  };
  // Backslashes stay literal unless they come before a quote. Before a quote or the closing quote,
  // their number is doubled, and each quote gets its own backslash. Example: a\"b c has one
  // backslash before the quote, which becomes two, followed by \" for the quote, all wrapped in
  // quotes because of the space.
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
      {"--x=\" --inject", "\"--x=\\\" --inject\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_quote_argument(c.arg), c.quoted) << c.arg;
  // Arguments are joined by single spaces, and only those that need quoting are quoted.
  EXPECT_EQ(windows_command_line({"a b", "c"}), "\"a b\" c");
}

}  // namespace
}  // namespace tav
