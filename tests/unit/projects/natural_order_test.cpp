#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "desk/projects/file_kinds.h"

namespace tav {
namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
  natural_sort(names, [](const std::string& s) { return s; });
  return names;
}

TEST(NaturalOrder, OrdersByKey) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"EP2", "EP10"},  // digit runs as integers
      {"a", "a1"},      // a prefix sorts first
      {"a1", "a1b"},
      {"1b", "a"},     // the empty leading text run sorts first
      {"abc", "ABD"},  // case folded
      {"组9", "组10"},
      {"x٢", "x10"},                                      // any Unicode decimal digit (ARABIC-INDIC TWO)
      {"ep2/组1", "EP10/组0"},                            // relative paths compare run by run
      {"a0", "Z"},                                        // folding, not byte order (bytes put "Z" first)
      {"99999999999999999999", "100000000000000000000"},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(natural_key(c.before) < natural_key(c.after)) << c.before << " < " << c.after;
    EXPECT_FALSE(natural_key(c.after) < natural_key(c.before)) << c.after << " !< " << c.before;
  }
}

TEST(NaturalOrder, EqualKeysKeepTheListingOrder) {
  // Leading zeros and case (beyond ASCII: full folding makes ß equal to ss) give equal keys.
  EXPECT_TRUE(natural_key("a07") == natural_key("a7"));
  EXPECT_TRUE(natural_key("STRASSE") == natural_key("straße"));
  EXPECT_TRUE(natural_key("ÄRGER") == natural_key("ärger"));
  EXPECT_EQ(sorted({"a7", "b", "a07", "A7"}), (std::vector<std::string>{"a7", "a07", "A7", "b"}));
  EXPECT_EQ(sorted({"a07", "b", "a7"}), (std::vector<std::string>{"a07", "a7", "b"}));
  EXPECT_EQ(sorted({"EP10", "EP2", "ep1", "EP02x"}), (std::vector<std::string>{"ep1", "EP2", "EP02x", "EP10"}));
}

}  // namespace
}  // namespace tav
