// Location text normalisation.
#include "17monipdb/location_text.h"

#include <string>

#include <gtest/gtest.h>

namespace ipconv {
namespace {

struct Normalised {
  std::string country;
  std::string area;
};

Normalised normalise(const std::string& raw) {
  IpRecord record{7, 9, nullptr, nullptr};
  normalize_location_text(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), &record);
  EXPECT_EQ(record.start, 7u);
  EXPECT_EQ(record.end, 9u);
  EXPECT_EQ(record.country, location_text_buffer);
  EXPECT_EQ(record.area, location_area_buffer);
  return {record.country, record.area};
}

TEST(LocationText, SplitsAndDropsRepeatedFields) {
  struct Case {
    std::string raw;
    std::string country;
    std::string area;
  } cases[] = {
      {"P\tQ\tR\tS", "P", "QRS"},
      {"P\tQ\tQ\t", "P", "Q"},
      {"P\tP\tQ\tP", "P", "Q"},
      {"P\tQ\tP\tQ", "P", "Q"},
      {"p\tP\tP \t", "p", "PP "},  // no case folding, no trimming
      {"\t\t\t", "", ""},
      {"P\tQ\tR\tS\tT", "P", "QRS\tT"},  // a fourth TAB stays in the last field
      {"P\t\tQ\t", "P", "Q"},
      {"P", "P", ""},  // fewer than three TABs: missing fields are empty
      {"P\tQ", "P", "Q"},
      {"", "", ""},
      {std::string("P\tQ\0R\tS", 7), "P", "Q"},  // a NUL ends the text
  };
  // Each case twice in a row, from another copy of the bytes: the second call
  // must give the same result as the first.
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(c.raw + (round == 0 ? "" : " (again)"));
      const std::string copy = c.raw;
      const Normalised n = normalise(copy);
      EXPECT_EQ(n.country, c.country);
      EXPECT_EQ(n.area, c.area);
    }
  }
}

TEST(LocationText, ConvertsToGbk) {
  const Normalised n = normalise("中国\t北京\t北京\t电信");
  EXPECT_EQ(n.country, "\xD6\xD0\xB9\xFA");
  EXPECT_EQ(n.area, "\xB1\xB1\xBE\xA9\xB5\xE7\xD0\xC5");  // 北京电信

  const Normalised unmapped = normalise("ꙮ\tA\xFF\t\t");
  EXPECT_EQ(unmapped.country, "?");
  EXPECT_EQ(unmapped.area, "A?");
}

TEST(LocationText, LongestTextsFitTheBuffers) {
  // 255 ASCII bytes with three TABs need exactly 256 bytes in GBK.
  const std::string raw = std::string(100, 'a') + "\t" + std::string(100, 'b') + "\t" +
                          std::string(50, 'c') + "\t" + std::string(2, 'd');
  ASSERT_EQ(raw.size(), 255u);
  const Normalised n = normalise(raw);
  EXPECT_EQ(n.country, std::string(100, 'a'));
  EXPECT_EQ(n.area, std::string(100, 'b') + std::string(50, 'c') + "dd");
}

TEST(LocationText, NextCallOverwritesTheTexts) {
  IpRecord first{};
  IpRecord second{};
  const std::string a = "A\tB\t\t";
  const std::string b = "C\tD\t\t";
  normalize_location_text(reinterpret_cast<const std::uint8_t*>(a.data()), a.size(), &first);
  normalize_location_text(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), &second);
  EXPECT_STREQ(first.country, "C");
  EXPECT_STREQ(first.area, "D");
}

}  // namespace
}  // namespace ipconv
