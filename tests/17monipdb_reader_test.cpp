// Reader of the source database format.
#include "17monipdb/17monipdb_reader.h"

#include "17monipdb/location_text.h"
#include "base/bytes.h"
#include "field_lines.h"
#include "formats/database_file.h"
#include "formats/format.h"
#include "test_support.h"
#include "text/codepage.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::OpenedSource;
using test::SourceImageBuilder;

TEST(SourceReader, WorkedExample) {
  OpenedSource s(test::worked_example_image());
  ASSERT_EQ(s.image.size(), 1045u);
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.db->count, 1u);
  EXPECT_EQ(s.db->version, 18991230u);

  IpRecord r{};
  ASSERT_TRUE(source_get(s.db.get(), &r, 0));
  EXPECT_EQ(r.start, 0u);
  EXPECT_EQ(r.end, 0xFFFFFFFFu);
  EXPECT_STREQ(r.country, "CN");
  EXPECT_STREQ(r.area, "BJ");
  for (std::uint32_t address : {0u, 0x01020304u, 0xFFFFFFFFu}) {
    IpRecord found{};
    ASSERT_TRUE(source_find(s.db.get(), &found, address));
    EXPECT_EQ(found.end, 0xFFFFFFFFu);
  }

  IpRecord untouched{1, 2, "x", "y"};
  EXPECT_FALSE(source_get(s.db.get(), &untouched, 1));
  EXPECT_FALSE(source_get(s.db.get(), &untouched, UINT32_MAX));
  EXPECT_EQ(untouched.start, 1u);
  EXPECT_STREQ(untouched.country, "x");
  EXPECT_STREQ(location_text_buffer, "CN");  // buffers not touched either
}

TEST(SourceReader, StartsFollowThePreviousEnd) {
  OpenedSource s(SourceImageBuilder{}
                     .add(0x00FFFFFF, "A\t\t\t")
                     .add(0x01000000, "B\t\t\t")
                     .add(0xFFFFFFFF, "C\t20261201\t\t")
                     .build());
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.db->version, 20261201u);
  const std::uint32_t starts[] = {0, 0x01000000, 0x01000001};
  for (std::uint32_t i = 0; i < 3; ++i) {
    IpRecord r{};
    ASSERT_TRUE(source_get(s.db.get(), &r, i));
    EXPECT_EQ(r.start, starts[i]);
  }
  IpRecord r{};
  ASSERT_TRUE(source_find(s.db.get(), &r, 0x00FFFFFF));  // equal to an end
  EXPECT_STREQ(r.country, "A");
  ASSERT_TRUE(source_find(s.db.get(), &r, 0x01000000));  // that end plus one
  EXPECT_STREQ(r.country, "B");
  ASSERT_TRUE(source_find(s.db.get(), &r, 0x7F000001));
  EXPECT_STREQ(r.country, "C");
}

TEST(SourceReader, HeaderRemainderKeepsTheCount) {
  for (std::uint32_t extra = 0; extra < 8; ++extra) {
    SourceImageBuilder b;
    b.add(0x7FFFFFFF, "A\tx\t\t").add(0xFFFFFFFF, "B\ty\t\t");
    b.header_extra = extra;
    OpenedSource s(b.build());
    SCOPED_TRACE(extra);
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.db->count, 2u);
    IpRecord r{};
    ASSERT_TRUE(source_get(s.db.get(), &r, 1));
    EXPECT_STREQ(r.country, "B");  // texts found behind the table, not at header_word - 1024
  }
}

TEST(SourceReader, VersionFromTheLastArea) {
  struct Case {
    const char* text;
    std::uint32_t version;
  } cases[] = {
      {"X\t20261201\t\t", 20261201},
      {"X\t2015-07-01\t\t", 20150007},  // the sign counts toward
                                        // the width
      {"X\t2015\t\t", 18991230},
      {"X\t\t\t", 18991230},
      {"X\tabc\t\t", 18991230},
      {"X\t 2026 1 2\t\t", 20260102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OpenedSource s(SourceImageBuilder{}.add(0xFFFFFFFF, c.text).build());
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.db->version, c.version);
  }
}

TEST(SourceReader, FindFailsPastTheIndexedEntries) {
  SourceImageBuilder b;
  b.add(0x0FFFFFFF, "A\t\t\t");
  OpenedSource s(b.build());
  ASSERT_TRUE(s.opened);
  IpRecord r{1, 2, "x", "y"};
  EXPECT_FALSE(source_find(s.db.get(), &r, 0x10000000));  // above the last end
  EXPECT_EQ(r.start, 1u);
  store_le32(s.image.data() + k17monipdbHeaderSize, 5);  // index beyond count
  EXPECT_FALSE(source_find(s.db.get(), &r, 0));
}

// Images that cannot be read by the layout are refused without reading
// outside them (the sanitizers watch every case).
TEST(SourceReader, RefusesDamagedImages) {
  const std::vector<std::uint8_t> good =
      SourceImageBuilder{}.add(0x7FFFFFFF, "AB\tC\t\t").add(0xFFFFFFFF, "D\tE\t\t").build();
  struct Case {
    const char* note;
    std::vector<std::uint8_t> image;
  };
  std::vector<Case> cases = {
      {"absent", {}},
      {"three bytes", {0, 0, 8}},
      {"four bytes, no records", {0, 0, 8, 4}},
      {"no records, whole index", SourceImageBuilder{}.build()},
  };
  auto with = [&](const char* note, auto change) {
    std::vector<std::uint8_t> image = good;
    change(image);
    cases.push_back({note, image});
  };
  with("header below 2052", [](auto& img) { store_be32(img.data(), 2051); });
  with("header word zero", [](auto& img) { store_be32(img.data(), 0); });
  with("count past the image", [](auto& img) { store_be32(img.data(), 2052 + 8 * 200); });
  with("text offset past the end", [](auto& img) { img[1028 + 8 + 4] = 0xFF; });
  with("text length past the end", [](auto& img) { img[1028 + 7] = 200; });
  with("huge text offset", [](auto& img) { img[1028 + 6] = 0xFF; });
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    cases.push_back({"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + cut)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.note) + ", " + std::to_string(c.image.size()) + " bytes");
    OpenedSource s(c.image);
    EXPECT_FALSE(s.opened);
    IpRecord r{};
    EXPECT_FALSE(source_get(s.db.get(), &r, 0));
    EXPECT_FALSE(source_find(s.db.get(), &r, 0));
  }
}

// Read as a format (ipconv-build, ipconv-check), each record carries its
// four TAB fields in code page 936 as country, region, city and owner (or
// as --field says), and the two texts the converter makes as its place and
// area; read as the converter reads it, the two texts alone.
TEST(SourceReader, AsAFormatItsRecordsCarryTheirFields) {
  const std::vector<std::uint8_t> image = SourceImageBuilder{}
                                              .add(0x00FFFFFF, "中国\t广东\t深圳\t电信")
                                              .add(0x01FFFFFF, "中国\t北京\t北京\t")
                                              .add(0x02FFFFFF, "美国")
                                              .add(0xFFFFFFFF, "\x01X\t\tY\tZ\tW")
                                              .build();
  const auto lines = [&image](const ReadOptions& options, std::string* error) {
    DatabaseFile file;
    std::vector<std::string> out;
    if (!test::open_database_bytes(image, &file, error, "db", options)) return out;
    for (const std::string& line : test::field_lines(file.db.get()))
      out.push_back(cp936_to_utf8(line));
    IpRecord r{};
    if (ip_database_find(file.db.get(), &r, Family::kIpv4, 0x01020304)) {
      out.push_back("found " + cp936_to_utf8(test::field_line(r)));
    }
    return out;
  };
  std::string error;
  EXPECT_EQ(
      lines({}, &error),
      (std::vector<std::string>{
          "0.0.0.0 country=中国 region=广东 city=深圳 owner=电信 place=中国 area=广东深圳电信",
          "1.0.0.0 country=中国 region=北京 city=北京 place=中国 area=北京",
          "2.0.0.0 country=美国 place=美国",
          // A leading mode byte is '?', as in the converter's texts;
          // past the third TAB, the rest is the owner.
          "3.0.0.0 country=?X city=Y owner=Z\tW place=?X area=YZ\tW",
          "found country=中国 region=北京 city=北京 place=中国 area=北京",
      }));
  EXPECT_EQ(error, "");
  ReadOptions options;
  options.values.set("--field", std::string("isp=4") + kRepeatedValueSeparator + "owner=9");
  EXPECT_EQ(lines(options, &error).at(0),
            "0.0.0.0 country=中国 region=广东 city=深圳 isp=电信 place=中国 area=广东深圳电信");

  // The converter's own reading is the two texts.
  OpenedSource s(image);
  IpRecord r{};
  ASSERT_TRUE(source_get(s.db.get(), &r, 0));
  EXPECT_EQ(r.location, nullptr);
}

}  // namespace
}  // namespace ipconv
