// Writer of the output format, checked byte for byte and by reading back.
#include "qqwry/qqwry_writer.h"

#include "17monipdb/17monipdb_reader.h"
#include "base/bytes.h"
#include "qqwry/qqwry_reader.h"
#include "ranges/range_list.h"
#include "sample_database.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeDatabase;
using test::FakeRecord;
using test::hex;

std::vector<std::uint8_t> build(IpDatabase* db) { return test::output_file_of(db); }
std::vector<std::uint8_t> build(const std::vector<FakeRecord>& records) {
  return test::output_file_of(records);
}

// Reads the file back and checks it holds exactly `records`.
void expect_reads_back(const std::vector<std::uint8_t>& file,
                       const std::vector<FakeRecord>& records) {
  std::vector<QqwryRange> ranges;
  QqwryStats stats;
  std::string error;
  ASSERT_TRUE(qqwry_read(file.data(), file.size(), &ranges, &stats, &error)) << error;
  std::vector<FakeRecord> read;
  for (const QqwryRange& r : ranges) read.push_back({r.start, r.end, r.country, r.area});
  EXPECT_EQ(read, records);
}

TEST(OutputWriter, WorkedExample) {
  const std::vector<FakeRecord> records = {
      {0x01000000, 0x010000FF, "CN", "Fujian"},
      {0x01000100, 0x010003FF, "CN", "Beijing"},
      {0x01000400, 0x010007FF, "CN", "Fujian"},
      {0x01000800, 0x01000FFF, "JP", "Beijing"},
  };
  const auto file = build(records);
  EXPECT_EQ(hex(file),
            "39 00 00 00 4E 00 00 00 "
            "FF 00 00 01 43 4E 00 46 75 6A 69 61 6E 00 "
            "FF 03 00 01 02 0C 00 00 42 65 69 6A 69 6E 67 00 "
            "FF 07 00 01 01 0C 00 00 "
            "FF 0F 00 01 4A 50 00 02 1E 00 00 "
            "00 00 00 01 08 00 00 00 01 00 01 16 00 00 00 04 00 01 26 00 00 00 08 00 01 2E 00 00");
  expect_reads_back(file, records);
}

TEST(OutputWriter, EmptyAndSingleDatabases) {
  EXPECT_EQ(hex(build(std::vector<FakeRecord>{})), "08 00 00 00 01 00 00 00");
  FakeDatabase no_get({{0, 1, "A", "B"}}, /*with_get=*/false);
  EXPECT_EQ(hex(build(no_get.get())), "08 00 00 00 01 00 00 00");
  EXPECT_EQ(hex(build({{0, 0xFFFFFFFF, "CN", "BJ"}})),
            "12 00 00 00 12 00 00 00 FF FF FF FF 43 4E 00 42 4A 00 00 00 00 00 08 00 00");
}

// Location data of the last record, after its 4-byte end.
TEST(OutputWriter, LocationForms) {
  struct Case {
    const char* note;
    std::vector<FakeRecord> records;
    const char* last_location;
  } cases[] = {
      {"country equal to area: the area points into the same record",
       {{0, 0, "AB", "AB"}},
       "41 42 00 02 0C 00 00"},
      {"a 2-byte area seen before becomes a redirect",
       {{0, 0, "A", "xy"}, {1, 1, "B", "xy"}},
       "42 00 02 0E 00 00"},
      {"a 2-byte area seen before as a country",
       {{0, 0, "xy", "q"}, {1, 1, "B", "xy"}},
       "42 00 02 0C 00 00"},
      {"an empty area is always inline", {{0, 0, "A", ""}, {1, 1, "B", ""}}, "42 00 00"},
      {"a 1-byte area is always inline", {{0, 0, "A", "x"}, {1, 1, "B", "x"}}, "42 00 78 00"},
      {"a country seen before only as an area",
       {{0, 0, "A", "Sea"}, {1, 1, "Sea", "B"}},
       "02 0E 00 00 42 00"},
      {"an empty country seen before is redirected",
       {{0, 0, "", "x"}, {1, 1, "", "y"}},
       "02 0C 00 00 79 00"},
      {"a 1-byte country seen before is redirected",
       {{0, 0, "C", "x"}, {1, 1, "C", "y"}},
       "02 0C 00 00 79 00"},
      {"a pair recurring far apart: 0x01 and the first record's location",
       {{0, 0, "CN", "Beijing"},
        {1, 1, "JP", "Tokyo"},
        {2, 2, "CN", "Shanghai"},
        {3, 3, "CN", "Beijing"}},
       "01 0C 00 00"},
      {"the same area under a second country",
       {{0, 0, "CN", "Asia"}, {1, 1, "JP", "Asia"}},
       "4A 50 00 02 0F 00 00"},
      {"texts beginning with 0x01 or 0x02 are written inline",
       {{0, 0,
         "\x01"
         "A",
         "\x02"
         "B"}},
       "01 41 00 02 42 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto file = build(c.records);
    const std::uint32_t first_index = load_le32(file.data());
    const std::uint32_t last_record = load_le24(file.data() + file.size() - 3);
    const std::vector<std::uint8_t> location(file.begin() + last_record + 4,
                                             file.begin() + first_index);
    EXPECT_EQ(hex(location), c.last_location);
    if (c.records[0].country[0] != '\x01') expect_reads_back(file, c.records);
  }
}

// A file whose records pass 16 MiB cannot address them: refused.
TEST(OutputWriter, RefusesOutputPastSixteenMebibytes) {
  std::vector<FakeRecord> records;
  for (std::uint32_t i = 0; i < 70000; ++i) {  // about 246 bytes each
    records.push_back({i, i, test::random_letters(120, i), test::random_letters(120, ~i)});
  }
  FakeDatabase db(records);
  QqwryImage image;
  EXPECT_FALSE(qqwry_build(db.get(), &image));
  EXPECT_LE(image.records.length, (1u << 24) + 260);  // stopped at the limit
}

// The conversion of a generated database reads back as its merged ranges.
TEST(OutputWriter, RoundTripOfAGeneratedDatabase) {
  const auto image = make_sample_database(30000, 3);
  test::OpenedSource opened(image);
  ASSERT_TRUE(opened.opened);
  IpDatabase* source = opened.db.get();
  IpDatabasePtr list = build_range_list(source);
  const auto file = build(list.get());

  expect_reads_back(file, test::records_of(list.get()));
  EXPECT_LT(file.size(), image.size());  // repeated texts are stored once
}

}  // namespace
}  // namespace ipconv
