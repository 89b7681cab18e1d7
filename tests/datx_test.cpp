// .datx files, made here in the published layout: ranges and chosen fields
// read, damaged files refused with a reason, a .datx told apart from a
// 17monipdb.dat (the older layout it grew from), and the vendor's own
// reader (from the npm registry, installed by tools/test) agreeing with
// ours.
#include <filesystem>

#include "base/bytes.h"
#include "datx/datx_reader.h"
#include "field_lines.h"
#include "formats/database_file.h"
#include "test_support.h"
#include "text/text.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::datx_image;
using test::DatxRecord;

const std::vector<DatxRecord> kRecords = {
    {0x00FFFFFF, "保留地址\t保留地址\t\t\t"},
    {0x010000FF, "中国\t福建\t福州\tchinatelecom.com.cn\t电信"},
    {0x7FFFFFFF, "美国\t\t\t\t"},
    {0xC0A800FF, "中国\t福建\t福州\tchinatelecom.com.cn\t电信"},
    {0xFFFFFEFF, "日本\t东京\t东京\t\t"},
};

std::vector<std::string> read_lines(const std::vector<std::uint8_t>& image, std::string* error,
                                    FieldChoice choice = {{0}, {1, 2}, ""}) {
  IpDatabasePtr db = datx_reader_new(image.data(), image.size(), std::move(choice));
  if (!datx_reader_open(db.get())) {
    *error = db->error;
    return {};
  }
  const std::vector<std::string> lines = test::range_lines(db.get(), true);
  *error = db->error;
  return lines;
}

TEST(Datx, ReadsItsRangesWithTheFieldsChosen) {
  const std::vector<std::uint8_t> image = datx_image(kRecords);
  std::string error;
  EXPECT_EQ(read_lines(image, &error),
            (std::vector<std::string>{
                "0.0.0.0-0.255.255.255 保留地址|保留地址", "1.0.0.0-1.0.0.255 中国|福建福州",
                "1.0.1.0-127.255.255.255 美国|", "128.0.0.0-192.168.0.255 中国|福建福州",
                "192.168.1.0-255.255.254.255 日本|东京东京",
                "255.255.255.0-255.255.255.255 | (no data)",  // past the last record
            }));
  EXPECT_EQ(error, "");
  EXPECT_EQ(read_lines(image, &error, {{4, 0}, {3}, " "})[1],
            "1.0.0.0-1.0.0.255 电信 中国|chinatelecom.com.cn");

  // Looked up by address.
  IpDatabasePtr db = datx_reader_new(image.data(), image.size(), {{0}, {1}, ""});
  ASSERT_TRUE(datx_reader_open(db.get()));
  IpRecord r{};
  ASSERT_TRUE(datx_reader_find(db.get(), &r, 0xC0A80001));
  EXPECT_EQ(record_range_text(r) + " " + r.country, "128.0.0.0-192.168.0.255 中国");
  EXPECT_FALSE(datx_reader_find(db.get(), &r, 0xFFFFFFFF));
}

// Each record's fields in the vendor's order, as many as it has; --field
// by number over them; texts chosen by hand carry none.
TEST(Datx, ReadsTheVendorsFieldsInTheirOrder) {
  const std::vector<DatxRecord> records = {
      {0x00FFFFFF,
       "中国\t广东\t深圳\tchinatelecom.com.cn\t电信\t22.54\t114.06\tAsia/Shanghai\t"
       "UTC+8\t440300\t86\tCN\tAP"},
      {0x7FFFFFFF, "美国\t加利福尼亚州"},
      {0xFFFFFFFF, "日本\t\t\t\t\t\t\t\t\t\t\tJP"},
  };
  const auto options = [](std::vector<std::pair<const char*, std::string>> values) {
    ReadOptions o;
    for (const auto& [name, value] : values) o.values.set(name, value);
    return o;
  };
  const struct {
    const char* note;
    ReadOptions options;
    std::vector<std::string> lines;
    const char* error;
  } cases[] = {
      {"the vendor's order",
       {},
       {"0.0.0.0 country=中国 country_code=CN region=广东 city=深圳 isp=电信 "
        "owner=chinatelecom.com.cn latitude=22.54 longitude=114.06 time_zone=Asia/Shanghai "
        "continent_code=AP",
        "1.0.0.0 country=美国 region=加利福尼亚州", "128.0.0.0 country=日本 country_code=JP"},
       ""},
      {"--field over it",
       options({{"--field", std::string("region_code=10") + kRepeatedValueSeparator + "city=2"}}),
       {"0.0.0.0 country=中国 country_code=CN region=广东 region_code=440300 city=广东 isp=电信 "
        "owner=chinatelecom.com.cn latitude=22.54 longitude=114.06 time_zone=Asia/Shanghai "
        "continent_code=AP"},
       ""},
      {"a field number that is not one",
       options({{"--field", "city=x"}}),
       {},
       "--field city=x: not a field number (1 for the first field)"},
      {"texts chosen by hand", options({{"--country", "1"}}), {"0.0.0.0 (two texts)"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DatabaseFile file;
    std::string error;
    if (!test::open_database_bytes(datx_image(records), &file, &error, "db", c.options)) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(*c.error, '\0') << error;
      continue;
    }
    std::vector<std::string> lines = test::field_lines(file.db.get());
    lines.resize(std::min(lines.size(), c.lines.size()));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(file.db->error, "");
  }
}

TEST(Datx, RefusesDamagedFilesWithAReason) {
  const std::vector<std::uint8_t> good = datx_image(kRecords);
  const std::size_t second = kDatxIndexStart + kDatxRecordSize;
  // Each case writes `value` into `bytes` bytes at `at` (big-endian).
  test::expect_refusals(good,
                        {
      {"a length word past the file", 0, good.size() + kDatxTextBias + 1, 4,
       "a length word of 524445 that names no whole index inside the file"},
      {"a length word between records", 0, kDatxIndexStart + kDatxTextBias + 13, 4,
       "a length word of 524305 that names no whole index inside the file"},
      {"records out of order", second, 0x00FFFFFF, 4, "records out of address order (record 1)"},
      {"a text past the end", second + 7, 0xFFFF, 2, "a text past the end of the file (record 1)"},
      {"a text that is not UTF-8", kDatxIndexStart + 5 * kDatxRecordSize, 0xFF, 1,
       "a text that is not UTF-8 (record 0)"},
                        },
                        test::Endian::kBig, [](const std::vector<std::uint8_t>& image) {
                          std::string error;
                          read_lines(image, &error);
                          return error;
                        });
}

// A .datx's first bytes look like a 17monipdb.dat's (a big-endian length,
// then a table of little-endian positions): the index records checked one
// by one outweigh that, and a 17monipdb.dat is not taken for a .datx.
TEST(Datx, IsToldApartFromA17monipdbSource) {
  DatabaseFile file;
  std::string error;
  ASSERT_TRUE(test::open_database_bytes(datx_image(kRecords), &file, &error)) << error;
  EXPECT_EQ(file.format, format_named(".datx"));
  test::SourceImageBuilder source;
  source.add(0x00FFFFFF, "中国\t北京\t北京\t").add(0xFFFFFFFF, "美国\t\t\t");
  ASSERT_TRUE(test::open_database_bytes(source.build(), &file, &error)) << error;
  EXPECT_EQ(file.format, format_named("17monipdb.dat"));
}

#ifdef IPCONV_NODE_BINARY
TEST(DatxOracle, TheVendorsReaderAgreesWithOurs) {
  const std::filesystem::path package = std::filesystem::path(IPCONV_NPM_MODULES) / "ipip-datx";
  std::error_code failed;
  if (!std::filesystem::exists(package / "lib" / "city.js", failed)) {
    GTEST_SKIP() << "the npm package ipip-datx is not installed";
  }
  test::TempDir dir;
  dir.write("city.datx", datx_image(kRecords));
  // Our reader with every field as its own text.
  const std::vector<std::uint8_t> image = dir.read("city.datx");
  IpDatabasePtr db = datx_reader_new(image.data(), image.size(), {{0}, {1}, ""});
  ASSERT_TRUE(datx_reader_open(db.get()));
  std::string input;
  std::vector<std::string> expected;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(db.get(), &r, i); ++i) {
    for (const std::uint32_t address : {r.start, r.start + (r.end - r.start) / 3, r.end}) {
      input += dotted_address(address) + "\n";
      if (!db->has_data) {
        expected.push_back("-");
        continue;
      }
      IpRecord found{};
      ASSERT_TRUE(datx_reader_find(db.get(), &found, address));
      expected.push_back(std::string(found.country) + "\t" + found.area);
    }
  }
  const auto run = test::run_program(
      dir.path, IPCONV_NODE_BINARY,
      {IPCONV_DATX_ORACLE_SCRIPT, package.string(), (dir.path / "city.datx").string()}, 0, &input);
  ASSERT_EQ(run.exit_status, 0) << run.error;
  std::vector<std::string> found = split_text(run.output, '\n');
  if (!found.empty() && found.back().empty()) found.pop_back();
  // The oracle gives every field; ours the first two.
  for (std::string& line : found) {
    const std::vector<std::string> fields = split_text(line, '\t');
    if (fields.size() >= 2) line = fields[0] + "\t" + fields[1];
  }
  EXPECT_EQ(found, expected);
}
#endif

}  // namespace
}  // namespace ipconv
