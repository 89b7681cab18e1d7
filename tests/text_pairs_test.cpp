#include "text/text_pairs.h"

#include <string>

#include <gtest/gtest.h>

namespace ipconv {
namespace {

TEST(TextPairs, EachDistinctPairOnceWhereverTheBytesSplit) {
  TextPairs pairs;
  const std::string nul("a\0b", 3);
  struct Case {
    std::string_view first, second;
    std::uint8_t tag;
  };
  const Case cases[] = {
      {"ab", "c", 0}, {"a", "bc", 0}, {"abc", "", 0},
      {"", "abc", 0}, {"ab", "c", 1},  // same bytes, another tag
      {nul, "", 0},   {"a", "", 0},    // a NUL inside compares whole
  };
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(pairs.intern(cases[i].first, cases[i].second, cases[i].tag), i);
  }
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(pairs.intern(cases[i].first, cases[i].second, cases[i].tag), i);
    EXPECT_EQ(pairs.first(i), cases[i].first);
    EXPECT_EQ(pairs.second(i), cases[i].second);
    EXPECT_EQ(pairs.tag(i), cases[i].tag);
  }
  EXPECT_EQ(pairs.find("abc", "", 1), TextPairs::npos);
  EXPECT_STREQ(pairs.second_c_str(0), "c");
}

TEST(TextPairs, IndicesAndTextsSurviveGrowth) {
  TextPairs pairs;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(pairs.intern(std::to_string(i), std::to_string(i % 7)),
              static_cast<std::uint32_t>(i));
  }
  for (int i = 0; i < 100000; i += 997) {
    EXPECT_EQ(pairs.find(std::to_string(i), std::to_string(i % 7)), static_cast<std::uint32_t>(i));
    EXPECT_STREQ(pairs.first_c_str(static_cast<std::uint32_t>(i)), std::to_string(i).c_str());
  }
  EXPECT_EQ(pairs.size(), 100000u);
  // Without its index, the set finds and adds pairs as before.
  pairs.release_index();
  EXPECT_EQ(pairs.find("99999", "4"), 99999u);
  pairs.release_index();
  EXPECT_EQ(pairs.intern("5", "5"), 5u);
  EXPECT_EQ(pairs.intern("x", "y"), 100000u);
}

}  // namespace
}  // namespace ipconv
