// Range merging; the gaps between a reader's ranges handed out as ranges.
#include "ranges/range_list.h"

#include <string>
#include <vector>

#include "ranges/range_cover.h"

#include "17monipdb/17monipdb_reader.h"
#include "sample_database.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeDatabase;
using test::FakeRecord;

void expect_entries(IpDatabase* list, const std::vector<FakeRecord>& expected) {
  EXPECT_EQ(test::records_of(list), expected);
  EXPECT_EQ(list->count, expected.size());
}

TEST(RangeList, MergesNeighboursWithTheSameLocation) {
  struct Case {
    const char* note;
    std::vector<FakeRecord> records;
    std::vector<FakeRecord> merged;
  } cases[] = {
      {"runs merge, a location that comes back opens a new entry",
       {{0, 9, "A", "x"}, {10, 19, "A", "x"}, {20, 29, "A", "y"}, {30, 39, "A", "x"}},
       {{0, 19, "A", "x"}, {20, 29, "A", "y"}, {30, 39, "A", "x"}}},
      {"a gap between merged records is covered",
       {{0, 9, "A", "x"}, {20, 29, "A", "x"}},
       {{0, 29, "A", "x"}}},
      {"equal country, other area",
       {{0, 9, "A", "x"}, {10, 19, "A", "y"}},
       {{0, 9, "A", "x"}, {10, 19, "A", "y"}}},
      {"equal area, other country",
       {{0, 9, "A", "x"}, {10, 19, "B", "x"}},
       {{0, 9, "A", "x"}, {10, 19, "B", "x"}}},
      {"letter case and trailing blanks differ",
       {{0, 9, "A", "x"}, {10, 19, "a", "x"}, {20, 29, "a", "x "}},
       {{0, 9, "A", "x"}, {10, 19, "a", "x"}, {20, 29, "a", "x "}}},
      {"texts split differently",
       {{0, 9, "AB", ""}, {10, 19, "A", "B"}},
       {{0, 9, "AB", ""}, {10, 19, "A", "B"}}},
      {"empty texts open the first entry and merge",
       {{0, 9, "", ""}, {10, 19, "", ""}},
       {{0, 19, "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    for (bool reuse : {false, true}) {
      FakeDatabase source(c.records);
      source.reuse_buffers = reuse;  // copies must not alias the source's buffer
      IpDatabasePtr list = build_range_list(source.get());
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->ops, &range_list_ops);
      EXPECT_EQ(list->version, 0u);
      expect_entries(list.get(), c.merged);
    }
  }
}

TEST(RangeList, EmptySources) {
  FakeDatabase fails_at_zero({{0, 9, "A", "x"}});
  fails_at_zero.fail_at = 0;
  FakeDatabase no_get({{0, 9, "A", "x"}}, /*with_get=*/false);
  for (FakeDatabase* source : {&fails_at_zero, &no_get}) {
    IpDatabasePtr list = build_range_list(source->get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    IpRecord r{};
    EXPECT_FALSE(range_list_get(list.get(), &r, 0));
  }
}

TEST(RangeList, GetFailureEndsTheListEarly) {
  FakeDatabase source({{0, 9, "A", "x"}, {10, 19, "B", "x"}, {20, 29, "C", "x"}});
  source.fail_at = 2;
  IpDatabasePtr list = build_range_list(source.get());
  expect_entries(list.get(), {{0, 9, "A", "x"}, {10, 19, "B", "x"}});
}

TEST(RangeList, GetAtTheEndsAndTextLifetime) {
  FakeDatabase source({{0, 9, "A", "x"}, {10, 19, "B", "y"}});
  IpDatabasePtr list = build_range_list(source.get());
  IpRecord first{};
  ASSERT_TRUE(range_list_get(list.get(), &first, 0));
  IpRecord last{};
  ASSERT_TRUE(range_list_get(list.get(), &last, list->count - 1));
  EXPECT_EQ(last.start, 10u);
  EXPECT_STREQ(first.country, "A");  // still entry 0's text
  EXPECT_STREQ(first.area, "x");

  IpRecord untouched{5, 6, "u", "v"};
  EXPECT_FALSE(range_list_get(list.get(), &untouched, list->count));
  EXPECT_EQ(untouched.start, 5u);
  EXPECT_STREQ(untouched.country, "u");
}

TEST(RangeList, OutOfMemoryLeavesNoList) {
  FakeDatabase source({{0, 9, "A", "x"}});
  source.throw_bad_alloc = true;
  EXPECT_THROW(build_range_list(source.get()), std::bad_alloc);
}

// Over the real reader: merged ranges cover every address once, in order,
// and the reservation for `count` entries holds.
TEST(RangeList, CoversEveryAddressOfAGeneratedDatabase) {
  const auto image = make_sample_database(20000, 7);
  test::OpenedSource opened(image);
  ASSERT_TRUE(opened.opened);
  IpDatabase* source = opened.db.get();
  IpDatabasePtr list = build_range_list(source);
  ASSERT_NE(list, nullptr);
  EXPECT_LT(list->count, source->count);  // the sample has runs to merge

  const auto* entries = static_cast<const std::vector<RangeEntry>*>(list->priv);
  EXPECT_EQ(entries->capacity(), source->count);

  std::uint64_t next = 0;
  std::uint32_t position = 0;
  IpRecord merged{};
  for (std::uint32_t i = 0; range_list_get(list.get(), &merged, i); ++i) {
    ASSERT_EQ(merged.start, next);
    ASSERT_GE(merged.end, merged.start);
    // Every source record inside the entry carries the entry's location.
    IpRecord record{};
    while (position < source->count) {
      ASSERT_TRUE(source_get(source, &record, position));
      if (record.start > merged.end) break;
      ASSERT_STREQ(record.country, merged.country);
      ASSERT_STREQ(record.area, merged.area);
      ++position;
    }
    next = std::uint64_t{merged.end} + 1;
  }
  EXPECT_EQ(next, std::uint64_t{1} << 32);
  EXPECT_EQ(position, source->count);
}

// A reader's ranges with data, with the gaps between them and to the ends
// of each family, make one run per family from its first address to its
// last: IPv6 after IPv4 in a file that holds it. A failure stops it.
TEST(RangeCover, GapsMakeEachFamilyWhole) {
  const Uint128 v4_max = UINT32_MAX;
  const Uint128 v6_max = family_max(Family::kIpv6);
  struct Range {
    Family family;
    Uint128 start;
    Uint128 end;
  };
  const auto text = [](const Range& r, bool data) {
    return range_text(r.family, r.start, r.end) + (data ? " data" : " gap");
  };
  const struct {
    const char* note;
    bool ipv6;
    std::vector<Range> ranges;
    std::vector<std::string> expected;
  } cases[] = {
      {"no ranges, IPv4 file", false, {}, {"0.0.0.0-255.255.255.255 gap"}},
      {"no ranges, IPv6 file", true, {}, {"0.0.0.0-255.255.255.255 gap", "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff gap"}},
      {"ranges at both ends, one between",
       false,
       {{Family::kIpv4, 0, 9}, {Family::kIpv4, 20, 29}, {Family::kIpv4, 100, v4_max}},
       {"0.0.0.0-0.0.0.9 data", "0.0.0.10-0.0.0.19 gap", "0.0.0.20-0.0.0.29 data",
        "0.0.0.30-0.0.0.99 gap", "0.0.0.100-255.255.255.255 data"}},
      {"neighbours, no gap between",
       false,
       {{Family::kIpv4, 5, 9}, {Family::kIpv4, 10, 19}},
       {"0.0.0.0-0.0.0.4 gap", "0.0.0.5-0.0.0.9 data", "0.0.0.10-0.0.0.19 data",
        "0.0.0.20-255.255.255.255 gap"}},
      {"IPv6 alone in an IPv6 file",
       true,
       {{Family::kIpv6, 1, v6_max}},
       {"0.0.0.0-255.255.255.255 gap", "::-:: gap", "::1-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff data"}},
      {"IPv4 to its last address, then IPv6",
       true,
       {{Family::kIpv4, 7, v4_max}, {Family::kIpv6, 0, 0}},
       {"0.0.0.0-0.0.0.6 gap", "0.0.0.7-255.255.255.255 data", "::-:: data",
        "::1-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff gap"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    RangeCover cover;
    cover.ipv6 = c.ipv6;
    std::size_t i = 0;
    const auto read = [&](LocationRange* range) {
      if (i == c.ranges.size()) return CoverRead::kEnd;
      const Range& r = c.ranges[i++];
      *range = LocationRange{r.family, r.start, r.end, {}};
      (*range).location[Field::kCountryCode] = "CN";
      return CoverRead::kRange;
    };
    std::vector<std::string> got;
    LocationRange range;
    while (range_cover_next(&cover, read, &range) && got.size() < 20) {
      got.push_back(text({range.family, range.start, range.end}, !range.location.empty()));
    }
    EXPECT_EQ(got, c.expected);
  }
  // A failure ends it where it stands, before the gap that would follow.
  RangeCover cover;
  bool failed = false;
  const auto read = [&](LocationRange* range) {
    if (failed) return CoverRead::kFailed;
    failed = true;
    *range = LocationRange{Family::kIpv4, 10, 19, {}};
    return CoverRead::kRange;
  };
  LocationRange range;
  EXPECT_TRUE(range_cover_next(&cover, read, &range));  // the gap before it
  EXPECT_TRUE(range_cover_next(&cover, read, &range));  // the range
  EXPECT_EQ(range.end, 19u);
  EXPECT_FALSE(range_cover_next(&cover, read, &range));
}

}  // namespace
}  // namespace ipconv
