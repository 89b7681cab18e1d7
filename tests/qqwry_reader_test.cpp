// Reading qqwry.dat files made elsewhere: the forms ours never writes, and
// damage refused with a reason.
#include "qqwry/qqwry_reader.h"

#include <algorithm>

#include "base/bytes.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeRecord;
using Bytes = std::vector<std::uint8_t>;

// A file of two ranges: the first (0.0.0.0-127.255.255.255, "CN", "BJ") is
// written inline at offset 8, country at 12 and area at 15; the second
// (128.0.0.0-255.255.255.255) has `location` as its location data at 22.
Bytes two_ranges(const Bytes& location) {
  Bytes records = {0xFF, 0xFF, 0xFF, 0x7F, 'C', 'N', 0, 'B', 'J', 0, 0xFF, 0xFF, 0xFF, 0xFF};
  records.insert(records.end(), location.begin(), location.end());
  const auto first_index = static_cast<std::uint32_t>(8 + records.size());
  Bytes file(first_index);
  store_le32(file.data(), first_index);
  store_le32(file.data() + 4, first_index + 7);
  std::copy(records.begin(), records.end(), file.begin() + 8);
  const Bytes index = {0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0x80, 18, 0, 0};
  file.insert(file.end(), index.begin(), index.end());
  return file;
}

TEST(OutputReader, TakesTheFormsOtherToolsWrite) {
  const struct {
    const char* note;
    Bytes location;
    const char* country;
    const char* area;
  } cases[] = {
      {"a location redirect to a country redirect and an area redirect",
       {0x01, 26, 0, 0, 0x02, 12, 0, 0, 0x02, 15, 0, 0},
       "CN",
       "BJ"},
      {"a location redirect to another location redirect",
       {0x01, 26, 0, 0, 0x01, 12, 0, 0},
       "CN",
       "BJ"},
      {"an area that is a location-mode redirect", {0x02, 12, 0, 0, 0x01, 15, 0, 0}, "CN", "BJ"},
      {"an area redirect to offset 0", {0x02, 12, 0, 0, 0x02, 0, 0, 0}, "CN", ""},
      {"an area redirect to a redirect", {'J', 'P', 0, 0x02, 29, 0, 0, 0x02, 15, 0, 0}, "JP", "BJ"},
      {"no redirect at all", {'J', 'P', 0, 'T', 'K', 0}, "JP", "TK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const Bytes file = two_ranges(c.location);
    std::vector<QqwryRange> ranges;
    QqwryStats stats;
    std::string error;
    ASSERT_TRUE(qqwry_read(file.data(), file.size(), &ranges, &stats, &error)) << error;
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].country, "CN");
    EXPECT_EQ(ranges[0].area, "BJ");
    EXPECT_EQ(ranges[1].start, 0x80000000u);
    EXPECT_EQ(ranges[1].end, 0xFFFFFFFFu);
    EXPECT_EQ(ranges[1].country, c.country);
    EXPECT_EQ(ranges[1].area, c.area);
  }
}

TEST(OutputReader, RefusesDamageWithAReason) {
  const struct {
    const char* note;
    Bytes location;
    const char* error;
  } cases[] = {
      {"a location redirect to itself", {0x01, 22, 0, 0}, "a redirect loop"},
      {"two redirects to each other", {0x02, 26, 0, 0, 0x02, 22, 0, 0}, "a redirect loop"},
      {"a country redirect past the end", {0x02, 0xFF, 0xFF, 0x00, 0}, "a redirect outside"},
      {"a redirect into the header", {0x02, 4, 0, 0, 0}, "a redirect outside"},
      {"a text without its NUL", {'J', 'P'}, "a text without an end"},
      {"an area behind the record area", {'J', 'P', 0}, "an area outside"},
      {"a redirect cut off by the index", {'J', 'P', 0, 0x02, 12}, "a redirect cut off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const Bytes file = two_ranges(c.location);
    std::vector<QqwryRange> ranges;
    QqwryStats stats;
    std::string error;
    EXPECT_FALSE(qqwry_read(file.data(), file.size(), &ranges, &stats, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_NE(error.find("(index entry 1, offset"), std::string::npos) << error;
  }

  Bytes bad_index = two_ranges({'J', 'P', 0, 0});
  bad_index[bad_index.size() - 3] = 200;  // the second record offset, past the records
  std::vector<QqwryRange> ranges;
  QqwryStats stats;
  std::string error;
  EXPECT_FALSE(qqwry_read(bad_index.data(), bad_index.size(), &ranges, &stats, &error));
  EXPECT_EQ(error.rfind("a record offset outside the record area", 0), 0u) << error;
}

// Every cut of a file of ours is refused or read, and never read outside.
TEST(OutputReader, EveryTruncationIsRefusedOrRead) {
  const Bytes file = test::output_file_of(
      {{0, 99, "CN", "BJ"}, {100, 199, "CN", "SH"}, {200, 0xFFFFFFFF, "CN", "BJ"}});
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<QqwryRange> ranges;
    QqwryStats stats;
    std::string error;
    EXPECT_FALSE(qqwry_read(part.data(), part.size(), &ranges, &stats, &error)) << cut;
  }
}

TEST(OutputReader, FindsRangesByAddress) {
  const std::vector<FakeRecord> records = {
      {0, 99, "A", ""}, {100, 199, "B", ""}, {200, 0xFFFFFFFF, "C", "c"}};
  const Bytes file = test::output_file_of(records);
  IpDatabasePtr db = qqwry_reader_new(file.data(), file.size());
  ASSERT_TRUE(qqwry_reader_open(db.get()));
  for (const std::uint32_t address : {0u, 99u, 100u, 150u, 199u, 200u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(address);
    IpRecord found{};
    ASSERT_TRUE(qqwry_reader_find(db.get(), &found, address));
    EXPECT_LE(found.start, address);
    EXPECT_GE(found.end, address);
  }
}

}  // namespace
}  // namespace ipconv
