// Fields taken by position from a text of fields apart by a separator.
#include "location/field_map.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ipconv {
namespace {

// The fields read, each as "NAME=TEXT", of those the map names.
std::string split_line(const FieldMap& map, std::string_view text) {
  Location location;
  location[Field::kArea] = "left over";  // every field is set, read or not
  field_map_split(map, text, '\t', &location);
  std::string line;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (map.at[f] == FieldMap::kNone && location.text[f].empty()) continue;
    if (!line.empty()) line += ' ';
    line += kFieldNames[f];
    line += '=';
    line += location.text[f];
  }
  return line;
}

// Separators are found eight bytes at a time: texts whose TABs fall at
// each place in a word and across words, bytes that differ from a TAB in
// the high bit alone (the second byte of UTF-8 "É" is 0x89), fields past
// the text's end, and fields past the last one read.
TEST(FieldMap, SplitsAtEverySeparatorAndNoFurtherThanTheMapReads) {
  FieldMap first_three;
  first_three.set(Field::kCountry, 0);
  first_three.set(Field::kRegion, 1);
  first_three.set(Field::kCity, 2);
  FieldMap third_and_ninth;
  third_and_ninth.set(Field::kCity, 2);
  third_and_ninth.set(Field::kIsp, 8);
  const struct {
    const FieldMap& map;
    std::string text;
    std::string expected;
  } cases[] = {
      {first_three, "", "country= region= city="},
      {first_three, "a\tb\tc", "country=a region=b city=c"},
      {first_three, "a\tb\tc\td\te", "country=a region=b city=c"},
      {first_three, "a\tb", "country=a region=b city="},
      {first_three, "\t\t", "country= region= city="},
      {first_three, "1234567\t12345678\t123456789012", "country=1234567 region=12345678 city=123456789012"},
      {first_three, "12345678\t\t1", "country=12345678 region= city=1"},
      {first_three, "\xC3\x89\xC3\x89\xC3\x89\xC3\x89\t\xC3\x89\tx", "country=ÉÉÉÉ region=É city=x"},
      {third_and_ninth, "0\t1\t2\t3\t4\t5\t6\t7\t8\t9", "city=2 isp=8"},
      {third_and_ninth, "zero\tone\ttwo", "city=two isp="},
      {third_and_ninth, "0\t1\t2\t3\t4\t5\t6\t7\t8", "city=2 isp=8"},
  };
  for (const auto& c : cases) EXPECT_EQ(split_line(c.map, c.text), c.expected) << c.text;

  // A map past the 32 fields the split keeps on its stack.
  FieldMap far;
  far.set(Field::kOwner, 39);
  std::string text;
  for (int i = 0; i < 45; ++i) text += std::to_string(i) + "\t";
  EXPECT_EQ(split_line(far, text), "owner=39");
}

}  // namespace
}  // namespace ipconv
