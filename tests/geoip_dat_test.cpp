// Legacy GeoIP .dat files: what the writer writes reads back for each
// edition and family, with what it could not hold counted; damaged files
// refused with a reason and within the reader's bound; the format through
// ipconv-build and ipconv-check; and libGeoIP's own tools (geoiplookup,
// geoiplookup6: Debian's geoip-bin), nginx's geoip module and Debian's
// geoip-database files checking both sides.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <tuple>
#include <utility>

#include "base/bytes.h"
#include "geoip_dat/geoip_dat_countries.h"
#include "geoip_dat/geoip_dat_reader.h"
#include "geoip_dat/geoip_dat_writer.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

// A range as tables give it: an address with ':' is IPv6 as written, even
// inside ::ffff:0:0/96.
struct Row {
  std::string start;
  std::string end;
  std::vector<std::pair<Field, std::string>> fields;
};

// Parses one table address and reports its family through `*family`. A text the parser refuses
// fails the test, but the walk goes on with whatever value the parser left, starting from 0.
Uint128 address_of(const std::string& text, Family* family) {
  Uint128 value = 0;
  if (text.find(':') != std::string::npos) {
    EXPECT_TRUE(parse_ipv6(text, &value)) << text;
    *family = Family::kIpv6;
  } else {
    std::uint32_t v4 = 0;
    EXPECT_TRUE(parse_dotted_quad(text, &v4)) << text;
    // An IPv4 address takes the low 32 bits of the 128-bit value.
    value = v4;
    *family = Family::kIpv4;
  }
  return value;
}

// Builds the LocationRange the writer takes from one row.
LocationRange range_of(const Row& row) {
  LocationRange range;
  range.start = address_of(row.start, &range.family);
  // The end's family is stored last, so a row whose two ends differ in family takes the end's. No
  // row here mixes them.
  range.end = address_of(row.end, &range.family);
  // A field named twice in a row keeps the later text, since each pair is assigned in turn.
  for (const auto& [field, text] : row.fields) range.location[field] = text;
  return range;
}

// The fixed build time makes two builds of the same rows give the same bytes.
// CityFilesRebuiltGiveTheirBytes depends on this when it sets SOURCE_DATE_EPOCH to the same value.
GeoipDatWriteOptions options_of(GeoipDatEdition edition, Family family,
                                Field value = Field::kOwner) {
  GeoipDatWriteOptions options;
  options.edition = edition;
  options.family = family;
  // `value` picks the field an Org file stores as its text. Country and City files here keep the
  // default.
  options.value = value;
  options.build_time = 1700000000;  // 2023-11-14
  return options;
}

// Hands the rows out one at a time, in the form of the callback that geoip_dat_build and
// geoip_dat_write pull their input from.
std::function<bool(LocationRange*)> next_of(const std::vector<Row>& rows) {
  // The counter lives in the mutable capture, so each call moves it on. `rows` is held by
  // reference and must outlive the callback; every caller here keeps its vector alive through the
  // build.
  return [&rows, i = std::size_t{0}](LocationRange* range) mutable {
    // Past the last row the callback answers false, which ends the input. An empty vector ends it
    // on the first call.
    if (i == rows.size()) return false;
    *range = range_of(rows[i++]);
    return true;
  };
}

// Builds an image in memory and fails the test with the writer's message when the build is
// refused. The image is still returned then, holding whatever the writer left in it.
std::vector<std::uint8_t> build(const std::vector<Row>& rows, const GeoipDatWriteOptions& options,
                                GeoipDatWritten* written = nullptr) {
  // Receives the counters when the caller passes none, so the writer always has somewhere to
  // count.
  GeoipDatWritten ignored;
  std::vector<std::uint8_t> image;
  std::string error;
  EXPECT_TRUE(geoip_dat_build(next_of(rows), options, &image, written ? written : &ignored, &error))
      << error;
  return image;
}

// "FIRST-LAST name=text name=text", the fields in the vocabulary's order.
std::string line_of(const LocationRange& range) {
  // The range's first and last address come first, then each non-empty field after a space.
  std::string line = range_text(range.family, range.start, range.end);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (range.location.text[i].empty()) continue;
    line += ' ';
    line += kFieldNames[i];
    line += '=';
    line += range.location.text[i];
  }
  return line;
}

// Every range with data, as lines; the reader's error in `*error`.
std::vector<std::string> read_lines(const std::vector<std::uint8_t>& image, std::string* error) {
  GeoipDatReader reader;
  // Cleared first, so a walk that ends cleanly leaves "" for the tests to compare.
  error->clear();
  // A file refused at open gives no lines, with the reason left in `*error` by geoip_dat_open.
  if (!geoip_dat_open(image.data(), image.size(), &reader, error)) return {};
  std::vector<std::string> lines;
  LocationRange range;
  while (geoip_dat_next(&reader, &range)) lines.push_back(line_of(range));
  *error = geoip_dat_error(&reader);
  // geoip_dat_next returns false both at the end and on damage. The error read after the loop
  // tells the two apart, and it is "" at a clean end.
  return lines;
}

// A field list holding only a country code. The writer adds the country's name and continent from
// its table, as the expected lines show.
std::vector<std::pair<Field, std::string>> country(const char* code) {
  return {{Field::kCountryCode, code}};
}

// In Country files, neighbours with the same country join into one range. A code outside the table
// is dropped and counted, and lookups work in both file families.
TEST(GeoipDat, CountryFilesReadBackInBothFamilies) {
  const std::vector<Row> rows = {
      {"0.0.0.0", "0.0.0.0", country("US")},  // the first address alone
      {"0.0.0.1", "1.0.0.255", country("AU")},
      {"1.0.1.0", "1.0.1.255", country("AU")},  // joins its neighbour
      {"8.8.8.8", "8.8.8.8", country("US")},
      {"9.0.0.0", "9.255.255.255", country("XK")},  // not in the table: no data
      {"10.0.0.0", "10.0.0.255", country("cn")},
      {"255.255.255.255", "255.255.255.255", country("JP")},  // the last address alone
      {"::", "::", country("DE")},
      {"2001:db8::", "2001:db8::ffff", country("FR")},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       country("GB")},
  };
  const std::vector<std::string> ipv4 = {
      "0.0.0.0-0.0.0.0 country=United States country_code=US continent_code=NA",
      "0.0.0.1-1.0.1.255 country=Australia country_code=AU continent_code=OC",
      "8.8.8.8-8.8.8.8 country=United States country_code=US continent_code=NA",
      "10.0.0.0-10.0.0.255 country=China country_code=CN continent_code=AS",
      "255.255.255.255-255.255.255.255 country=Japan country_code=JP continent_code=AS",
  };
  // An IPv6 file reads its IPv4 ranges first, from the mapped block, then its own.
  std::vector<std::string> ipv6 = ipv4;  // at ::ffff:0:0/96
  ipv6.insert(ipv6.end(),
              {"::-:: country=Germany country_code=DE continent_code=EU",
               "2001:db8::-2001:db8::ffff country=France country_code=FR continent_code=EU",
               "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
               "country=United Kingdom country_code=GB continent_code=EU"});
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4 file" : "IPv6 file");
    GeoipDatWritten written;
    const std::vector<std::uint8_t> image =
        build(rows, options_of(GeoipDatEdition::kCountry, family), &written);
    std::string error;
    EXPECT_EQ(read_lines(image, &error), family == Family::kIpv4 ? ipv4 : ipv6);
    EXPECT_EQ(error, "");
    // The single XK row is the one code outside the table.
    EXPECT_EQ(written.codes_outside_table, 1u);
    // Ranges after joining: 5 in the IPv4 file, and those 5 plus the 3 IPv6 ones, 8 in all, in the
    // IPv6 file.
    EXPECT_EQ(written.ranges, family == Family::kIpv4 ? 5u : 8u);
    // The size counted by the writer equals the bytes of the image it returned.
    EXPECT_EQ(written.size, image.size());

    // Lookups answer with the block of the tree that holds the address.
    GeoipDatReader reader;
    ASSERT_TRUE(geoip_dat_open(image.data(), image.size(), &reader, &error)) << error;
    LocationRange found;
    ASSERT_TRUE(geoip_dat_find(&reader, Family::kIpv4, 0x01000007, &found));
    EXPECT_EQ(line_of(found),
              "1.0.0.0-1.0.1.255 country=Australia country_code=AU continent_code=OC");
    // Asked in its mapped IPv6 form, the same address gets the same answer from both files, the
    // IPv4 file included.
    ASSERT_TRUE(geoip_dat_find(&reader, Family::kIpv6, kIpv4MappedFirst | 0x01000007, &found));
    EXPECT_EQ(line_of(found),
              "1.0.0.0-1.0.1.255 country=Australia country_code=AU continent_code=OC");
    EXPECT_FALSE(geoip_dat_find(&reader, Family::kIpv4, 0x09010203, &found));  // no data
    Uint128 v6 = 0;
    ASSERT_TRUE(parse_ipv6("2001:db8::5", &v6));
    // An IPv6 address is found only in the IPv6 file; the IPv4 file holds no IPv6 range.
    EXPECT_EQ(geoip_dat_find(&reader, Family::kIpv6, v6, &found), family == Family::kIpv6);
    if (family == Family::kIpv6) {
      EXPECT_EQ(line_of(found),
                "2001:db8::-2001:db8::ffff country=France country_code=FR continent_code=EU");
    }
    // The lookups, found or not, leave no error behind.
    EXPECT_EQ(geoip_dat_error(&reader), "");
  }
}

// Covers inputs that fill a whole address space or have no range at all. Each is built once as
// Country and once as City, and must read back the same lines and the same node count both times.
TEST(GeoipDat, WholeSpacesAndEmptyInputs) {
  const struct {
    const char* note;
    std::vector<Row> rows;
    Family family;
    std::vector<std::string> lines;
    // Tree nodes the writer reports for the case. A file with no range still has one node.
    std::uint64_t nodes;
  } cases[] = {
      {"every IPv4 address in one range",
       {{"0.0.0.0", "255.255.255.255", country("NZ")}},
       Family::kIpv4,
       {"0.0.0.0-255.255.255.255 country=New Zealand country_code=NZ continent_code=OC"},
       1},
      {"no range at all", {}, Family::kIpv4, {}, 1},
      {"IPv6 ranges alone in an IPv4 file", {{"::", "::1", country("NZ")}}, Family::kIpv4, {}, 1},
      // Without IPv4 ranges the IPv6 range holds ::ffff:0:0/96 too, and
      // readers find it there for IPv4 addresses.
      {"every IPv6 address in one range",
       {{"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", country("NZ")}},
       Family::kIpv6,
       {"0.0.0.0-255.255.255.255 country=New Zealand country_code=NZ continent_code=OC",
        "::-::fffe:ffff:ffff country=New Zealand country_code=NZ continent_code=OC",
        "::1:0:0:0-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff country=New Zealand country_code=NZ "
        "continent_code=OC"},
       1},
      {"every IPv4 address in an IPv6 file",
       {{"0.0.0.0", "255.255.255.255", country("NZ")}},
       Family::kIpv6,
       {"0.0.0.0-255.255.255.255 country=New Zealand country_code=NZ continent_code=OC"},
       97},  // the path to ::ffff:0:0/96, and the IPv4 tree's root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Both editions must agree on lines and node count, so the tree's shape does not depend on the
    // record layout.
    for (const GeoipDatEdition edition : {GeoipDatEdition::kCountry, GeoipDatEdition::kCity}) {
      GeoipDatWritten written;
      const std::vector<std::uint8_t> image =
          build(c.rows, options_of(edition, c.family), &written);
      std::string error;
      std::vector<std::string> lines = read_lines(image, &error);
      EXPECT_EQ(error, "");
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(written.nodes, c.nodes);
    }
  }
}

// The IPv4 ranges own ::ffff:0:0/96 of an IPv6 file. An IPv6 row across the block is cut around
// it, a row inside it is dropped, and `mapped_replaced` counts the rows that lost addresses.
TEST(GeoipDat, TheIpv4RangesTakeTheMappedBlockOfAnIpv6File) {
  // An IPv6 range across ::ffff:0:0/96 keeps what lies outside it; inside,
  // the IPv4 ranges stand, and the range is counted.
  std::vector<Row> rows = {
      {"1.0.0.0", "1.0.0.255", country("AU")},
      {"::fffe:0:0", "::1:0:0:ffff", country("DE")},
  };
  GeoipDatWritten written;
  std::vector<std::uint8_t> image =
      build(rows, options_of(GeoipDatEdition::kCountry, Family::kIpv6), &written);
  std::string error;
  // The DE row comes back as two ranges: ::fffe:0:0-::fffe:ffff:ffff before the block and
  // ::1:0:0:0-::1:0:0:ffff after it. Inside the block only the AU range answers.
  EXPECT_EQ(read_lines(image, &error),
            (std::vector<std::string>{
                "1.0.0.0-1.0.0.255 country=Australia country_code=AU continent_code=OC",
                "::fffe:0:0-::fffe:ffff:ffff country=Germany country_code=DE continent_code=EU",
                "::1:0:0:0-::1:0:0:ffff country=Germany country_code=DE continent_code=EU"}));
  EXPECT_EQ(written.mapped_replaced, 1u);

  // Ranges wholly inside it, and after it.
  rows = {
      {"1.0.0.0", "1.0.0.255", country("AU")},
      {"::ffff:1.0.0.0", "::ffff:1.0.0.255", country("DE")},
      {"::ffff:2.0.0.0", "::ffff:2.0.0.0", {}},
      {"2001:db8::", "2001:db8::", country("FR")},
  };
  // Of the second rows, the DE row inside the block and the row without fields are both gone from
  // what is read. Only the FR row follows the AU one.
  image = build(rows, options_of(GeoipDatEdition::kCountry, Family::kIpv6), &written);
  EXPECT_EQ(read_lines(image, &error),
            (std::vector<std::string>{
                "1.0.0.0-1.0.0.255 country=Australia country_code=AU continent_code=OC",
                "2001:db8::-2001:db8:: country=France country_code=FR continent_code=EU"}));
  EXPECT_EQ(written.mapped_replaced, 1u);
}

// Each field a City record can hold reads back, rounded or cut where it must be. Each field it
// cannot hold is counted under that field in `not_held`.
TEST(GeoipDat, CityRecordsReadBackWithWhatTheyCouldNotHoldCounted) {
  const std::vector<Row> rows = {
      {"1.0.0.0",
       "1.0.0.255",
       {{Field::kCountryCode, "US"},
        {Field::kCountry, "United States"},
        {Field::kRegion, "California"},  // named by its code
        {Field::kRegionCode, "US-CA"},
        {Field::kCity, "Mountain View"},
        {Field::kPostalCode, "94043"},
        {Field::kLatitude, "37.386"},
        {Field::kLongitude, "-122.08380"}}},
      {"2.0.0.0",
       "2.0.0.255",
       {{Field::kCountryCode, "CH"},
        {Field::kCity, "Zürich"},
        {Field::kLatitude, "47.36667"},  // rounds to 4 decimals
        {Field::kLongitude, "8.55"},
        {Field::kIsp, "Swisscom"}}},
      // 0 and 0 reads as no coordinates; counted.
      {"3.0.0.0",
       "3.0.0.0",
       {{Field::kCountryCode, "CN"},
        {Field::kRegionCode, "CN-GD"},
        {Field::kCity, "深圳市"},
        {Field::kLatitude, "0"},
        {Field::kLongitude, "0.0"}}},
      // A latitude past 90 drops the pair; no country.
      {"4.0.0.0",
       "4.0.0.255",
       {{Field::kCity, "Atlantis"}, {Field::kLatitude, "91"}, {Field::kLongitude, "10"}}},
      // Texts past the 40 bytes a record leaves them, cut at a character.
      {"5.0.0.0",
       "5.0.0.255",
       {{Field::kCountryCode, "GB"},
        {Field::kCity, "Llanfairpwllgwyngyllgogerychwyrndrobwllllantysiliogogogoch"}}},
      {"6.0.0.0",
       "6.0.0.255",
       {{Field::kCountryCode, "CN"},
        {Field::kRegionCode, "GD"},
        {Field::kCity, "深圳市深圳市深圳市深圳市深圳市"}}},
      // A region's name without its code.
      {"7.0.0.0",
       "7.0.0.255",
       {{Field::kCountryCode, "DE"}, {Field::kRegion, "Bayern"}, {Field::kCity, "München"}}},
      {"2001:db8::",
       "2001:db8:0:ffff:ffff:ffff:ffff:ffff",
       {{Field::kCountryCode, "US"},
        {Field::kRegionCode, "WA"},
        {Field::kCity, "Seattle"},
        {Field::kPostalCode, "98101"},
        {Field::kLatitude, "47.6062"},
        {Field::kLongitude, "-122.3321"}}},
  };
  // "US-CA" and "CN-GD" lose their country prefix, and coordinates come back with at most four
  // decimals: 47.36667 as 47.3667, -122.08380 as -122.0838. The 0,0 and 91,10 pairs are gone, and
  // neither the ISP nor any region name shows.
  const std::vector<std::string> ipv4 = {
      "1.0.0.0-1.0.0.255 country=United States country_code=US region_code=CA "
      "city=Mountain View latitude=37.386 longitude=-122.0838 continent_code=NA "
      "postal_code=94043",
      "2.0.0.0-2.0.0.255 country=Switzerland country_code=CH city=Zürich latitude=47.3667 "
      "longitude=8.55 continent_code=EU",
      "3.0.0.0-3.0.0.0 country=China country_code=CN region_code=GD city=深圳市 "
      "continent_code=AS",
      "4.0.0.0-4.0.0.255 city=Atlantis",
      "5.0.0.0-5.0.0.255 country=United Kingdom country_code=GB "
      "city=Llanfairpwllgwyngyllgogerychwyrndrobwlll continent_code=EU",
      "6.0.0.0-6.0.0.255 country=China country_code=CN region_code=GD "
      "city=深圳市深圳市深圳市深圳市 continent_code=AS",
      "7.0.0.0-7.0.0.255 country=Germany country_code=DE city=München continent_code=EU",
  };
  // The IPv6 file adds its one IPv6 row after the IPv4 ones.
  std::vector<std::string> ipv6 = ipv4;
  ipv6.push_back(
      "2001:db8::-2001:db8:0:ffff:ffff:ffff:ffff:ffff country=United States country_code=US "
      "region_code=WA city=Seattle latitude=47.6062 longitude=-122.3321 continent_code=NA "
      "postal_code=98101");
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4 file" : "IPv6 file");
    GeoipDatWritten written;
    const std::vector<std::uint8_t> image =
        build(rows, options_of(GeoipDatEdition::kCity, family), &written);
    std::string error;
    EXPECT_EQ(read_lines(image, &error), family == Family::kIpv4 ? ipv4 : ipv6);
    EXPECT_EQ(error, "");
    EXPECT_EQ(written.texts_cut, 2u);
    EXPECT_EQ(written.codes_outside_table, 0u);
    // One record per row with data: 7 IPv4 rows, plus the IPv6 row in the IPv6 file.
    EXPECT_EQ(written.records, family == Family::kIpv4 ? 7u : 8u);
    std::array<std::uint64_t, kFieldCount> not_held{};
    not_held[field_index(Field::kIsp)] = 1;
    not_held[field_index(Field::kLatitude)] = 2;
    not_held[field_index(Field::kLongitude)] = 2;
    not_held[field_index(Field::kRegion)] = 1;
    EXPECT_EQ(written.not_held, not_held);
  }
}

// In Org files each distinct text is stored once and shared by every range that has it. Neighbours
// with the same text join into one range.
TEST(GeoipDat, OrgTextsReadBackAsOwnersStoredOnce) {
  std::string long_text;
  // "é" takes two bytes in UTF-8, so 200 of them make 400 bytes, past what one text may hold.
  for (int i = 0; i < 200; ++i) long_text += "é";  // 400 bytes
  const std::vector<Row> rows = {
      {"1.0.0.0", "1.0.0.255", {{Field::kIsp, "China Telecom"}}},
      {"1.0.1.0", "1.0.1.255", {{Field::kIsp, "China Telecom"}, {Field::kCity, "x"}}},
      {"1.0.3.0", "1.0.3.255", {{Field::kIsp, "中国电信"}}},
      {"1.0.4.0", "1.0.4.255", {{Field::kIsp, "China Telecom"}}},
      {"2.0.0.0", "2.0.0.255", {{Field::kIsp, long_text}}},
      {"3.0.0.0", "3.0.0.255", {{Field::kOwner, "only an owner"}}},  // no data
      {"2001:db8::", "2001:db8::ffff", {{Field::kIsp, "Deutsche Telekom AG"}}},
  };
  const std::vector<std::string> ipv4 = {
      "1.0.0.0-1.0.1.255 owner=China Telecom", "1.0.3.0-1.0.3.255 owner=中国电信",
      "1.0.4.0-1.0.4.255 owner=China Telecom",
      "2.0.0.0-2.0.0.255 owner=" + long_text.substr(0, 298),  // 299 would split a character
  };
  std::vector<std::string> ipv6 = ipv4;
  ipv6.push_back("2001:db8::-2001:db8::ffff owner=Deutsche Telekom AG");
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4 file" : "IPv6 file");
    GeoipDatWritten written;
    const std::vector<std::uint8_t> image =
        build(rows, options_of(GeoipDatEdition::kOrg, family, Field::kIsp), &written);
    std::string error;
    EXPECT_EQ(read_lines(image, &error), family == Family::kIpv4 ? ipv4 : ipv6);
    EXPECT_EQ(error, "");
    // Three distinct texts in the IPv4 file, and a fourth from the IPv6 row, however many ranges
    // use each.
    EXPECT_EQ(written.records, family == Family::kIpv4 ? 3u : 4u);
    EXPECT_EQ(written.texts_cut, 1u);
    EXPECT_EQ(written.not_held[field_index(Field::kOwner)], 1u);
    EXPECT_EQ(written.not_held[field_index(Field::kCity)], 1u);
  }
}

// A hand-made file of one node over IPv4: the lower half ends at a text
// record, the upper half has no data. `edition` and `length` (of a
// record) as the file says.
std::vector<std::uint8_t> one_text_file(int edition, unsigned length, std::string_view text) {
  // One node. A record equal to the node count means no data; a record above it points into the
  // data after the tree, at the record minus the count.
  const unsigned segments = 1;
  // Two records of `length` bytes make the single node: 6 bytes for length 3, 8 for length 4.
  std::vector<std::uint8_t> image(2 * length);
  // 2 minus the node count 1 gives data offset 1, just past the pad byte at offset 0.
  store_le(image.data(), segments + 1, length);       // left: the record at data offset 1
  store_le(image.data() + length, segments, length);  // right: no data
  // The text starts right after this byte, at image byte 2 * length + 1. That is byte 9 for length
  // 4, the position the damaged-file test names.
  image.push_back(0);                                 // the pad byte
  image.insert(image.end(), text.begin(), text.end());
  // The NUL ends the text; the reader looks for it within its bound.
  image.push_back(0);
  // Three zero bytes, a short database info text, and the FF FF FF mark the reader looks for near
  // the end.
  const std::string_view trailer("\0\0\0info\xFF\xFF\xFF", 10);
  image.insert(image.end(), trailer.begin(), trailer.end());
  // The edition byte follows the mark.
  image.push_back(static_cast<std::uint8_t>(edition));
  // The node count as three little-endian bytes: 1, 0, 0.
  image.insert(image.end(), {static_cast<std::uint8_t>(segments), 0, 0});
  return image;
}

TEST(GeoipDat, TextEditionsReadIntoTheirFields) {
  const struct {
    // The edition byte written into the file.
    int edition;
    // Bytes per tree record: 3 for the ASN cases, 4 for ISP and Org.
    unsigned length;
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {kGeoipDatAsn4,
       3,
       "AS15169 Google LLC",
       {"0.0.0.0-127.255.255.255 owner=Google LLC asn=15169"}},
      {kGeoipDatAsn4, 3, "AS64512", {"0.0.0.0-127.255.255.255 asn=64512"}},
      {kGeoipDatAsn4, 3, "ASX Ltd", {"0.0.0.0-127.255.255.255 owner=ASX Ltd"}},
      {kGeoipDatIsp4, 4, "Comcast Cable", {"0.0.0.0-127.255.255.255 isp=Comcast Cable"}},
      // ISO-8859-1, as MaxMind's files have their texts.
      {kGeoipDatOrg4, 4, "Universit\xE9 Laval", {"0.0.0.0-127.255.255.255 owner=Université Laval"}},
      // An edition byte from before 2003; the lower half of the IPv6 space
      // holds ::ffff:0:0/96.
      {kGeoipDatAsn6 + 105,
       3,
       "AS3320 DTAG",
       {"0.0.0.0-255.255.255.255 owner=DTAG asn=3320", "::-::fffe:ffff:ffff owner=DTAG asn=3320",
        "::1:0:0:0-7fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff owner=DTAG asn=3320"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    // "AS" with digits gives asn and the rest after the space gives owner. Digits alone give asn
    // alone, and a text without a number after "AS" is all owner. The ISO-8859-1 byte E9 reads
    // back as UTF-8 "é".
    EXPECT_EQ(read_lines(one_text_file(c.edition, c.length, c.text), &error), c.lines);
    EXPECT_EQ(error, "");
  }
}

// Info reports the edition's number and name, the family, the range count and the database info
// text.
TEST(GeoipDat, InfoTellsTheEditionAndTheBuild) {
  const std::vector<Row> rows = {{"1.0.0.0", "1.0.0.255", country("AU")},
                                 {"2001:db8::", "2001:db8::ffff", country("FR")}};
  GeoipDatInfo info;
  std::string why;
  const std::vector<std::uint8_t> image =
      build(rows, options_of(GeoipDatEdition::kCountry, Family::kIpv6));
  ASSERT_TRUE(geoip_dat_info(image.data(), image.size(), &info, &why)) << why;
  // 12 is the number of an IPv6 Country file, as the table below also checks.
  EXPECT_EQ(info.edition, 12);
  EXPECT_EQ(info.edition_name, "Country");
  EXPECT_EQ(info.family, Family::kIpv6);
  // Two ranges, one per family.
  EXPECT_EQ(info.ranges, 2u);
  // The text carries the build time set by options_of.
  EXPECT_EQ(info.database_info, "ipconv 20231114 Build");
  // Each edition and family pair gets its number, both in the written file and as
  // geoip_dat_edition_number computes it.
  for (const auto& [edition, family, number] :
       {std::tuple{GeoipDatEdition::kCountry, Family::kIpv4, 1},
        {GeoipDatEdition::kCity, Family::kIpv4, 2},
        {GeoipDatEdition::kOrg, Family::kIpv4, 5},
        {GeoipDatEdition::kCountry, Family::kIpv6, 12},
        {GeoipDatEdition::kCity, Family::kIpv6, 30},
        {GeoipDatEdition::kOrg, Family::kIpv6, 23}}) {
    const std::vector<std::uint8_t> written = build(rows, options_of(edition, family));
    ASSERT_TRUE(geoip_dat_info(written.data(), written.size(), &info, &why)) << why;
    EXPECT_EQ(info.edition, number);
    EXPECT_EQ(geoip_dat_edition_number(edition, family), number);
  }
}

// The writer takes rows only in rising order and without overlap. Its message names the first row
// that breaks this.
TEST(GeoipDat, RefusesRangesOutOfOrder) {
  const struct {
    const char* note;
    std::vector<Row> rows;
    Family family;
    const char* error;
  } cases[] = {
      {"overlapping",
       {{"1.0.0.0", "1.0.0.255", country("AU")}, {"1.0.0.255", "1.0.1.0", country("AU")}},
       Family::kIpv4,
       "ranges out of address order (1.0.0.255-1.0.1.0)"},
      {"backwards",
       {{"2.0.0.0", "2.0.0.0", country("AU")}, {"1.0.0.0", "1.0.0.0", country("AU")}},
       Family::kIpv4,
       "ranges out of address order (1.0.0.0-1.0.0.0)"},
      {"an end before its start",
       {{"2.0.0.1", "2.0.0.0", country("AU")}},
       Family::kIpv4,
       "a range that ends before it starts (2.0.0.1-2.0.0.0)"},
      {"IPv4 after IPv6 in an IPv6 file",
       {{"::1", "::1", country("AU")}, {"1.0.0.0", "1.0.0.0", country("AU")}},
       Family::kIpv6,
       "an IPv4 range after IPv6 ones (1.0.0.0-1.0.0.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::uint8_t> image;
    GeoipDatWritten written;
    std::string error;
    // The message is the only thing checked; refusal happens before any file would be written.
    EXPECT_FALSE(geoip_dat_build(next_of(c.rows), options_of(GeoipDatEdition::kCountry, c.family),
                                 &image, &written, &error));
    EXPECT_EQ(error, c.error);
  }
}

// Each case damages one part of a good file, and the reader must stop with a message naming it.
// The City and Org images serve as the bases, and `nodes` and `data` locate the tree's last node
// and the City records.
TEST(GeoipDat, RefusesDamagedFilesWithAReason) {
  const std::vector<Row> rows = {
      {"1.0.0.0",
       "1.0.0.255",
       {{Field::kCountryCode, "US"},
        {Field::kCity, "Mountain View"},
        {Field::kPostalCode, "94043"}}},
      {"2.0.0.0", "2.0.0.255", {{Field::kCountryCode, "DE"}, {Field::kCity, "Berlin"}}},
  };
  const std::vector<std::uint8_t> city =
      build(rows, options_of(GeoipDatEdition::kCity, Family::kIpv4));
  const std::vector<std::uint8_t> country =
      build(rows, options_of(GeoipDatEdition::kCountry, Family::kIpv4));
  // A 299-byte Org text, the longest a text may be, reads back whole. The last damage case makes
  // it 300.
  const std::vector<std::uint8_t> org = one_text_file(kGeoipDatOrg4, 4, std::string(299, 'x'));
  std::string error;
  // The undamaged files must read cleanly, so each error below comes only from its damage.
  ASSERT_EQ(read_lines(city, &error).size(), 2u);
  ASSERT_EQ(error, "");
  ASSERT_EQ(read_lines(org, &error).size(), 1u);
  ASSERT_EQ(error, "");
  // The last three bytes of a City file hold its node count, little-endian. The node-count cases
  // overwrite that same place.
  const std::size_t nodes = load_le24(city.data() + city.size() - 3);
  const std::size_t data = nodes * 6;  // where the City records begin

  using Image = std::vector<std::uint8_t>;
  const struct {
    const char* note;
    // The file to damage. Each case copies it, so one case's damage never reaches the next.
    const Image* image;
    std::function<void(Image*)> damage;
    std::string error;
  } cases[] = {
      {"an edition not read", &city, [](Image* i) { i->end()[-4] = 7; },
       "edition 7, which is not read"},
      {"no structure mark", &city, [](Image* i) { i->end()[-7] = 0; },
       "no structure info (FF FF FF and an edition) in its last 22 bytes"},
      {"a node count past the mark", &city,
       [](Image* i) { store_le24(i->data() + i->size() - 3, 0xFFFFF0); },
       "a tree of 16777200 nodes, past the structure info"},
      {"no node", &city, [](Image* i) { store_le24(i->data() + i->size() - 3, 0); },
       "no node before the structure info"},
      {"a record pointer past the data", &city, [](Image* i) { store_le24(i->data(), 0xFFFFF0); },
       "a record pointer (16777200) past the data"},
      {"a node that leads to itself", &city,
       [nodes](Image* i) {
         // The last node's left record points back at that node, so a walk down it never reaches a
         // record. The reader stops once a path passes 32 bits.
         store_le24(i->data() + 6 * (nodes - 1), static_cast<std::uint32_t>(nodes - 1));
       },
       "a path longer than an address's 32 bits"},
      {"a City record without its NULs", &city,
       [data](Image* i) {
         // Sets the low bit of every byte from one past `data` up to the seventh byte from the
         // end, so none is zero and the first record finds no terminator. The last seven bytes
         // (mark, edition and node count) keep their values.
         for (std::size_t at = data + 1; at < i->size() - 7; ++at) (*i)[at] |= 1;
       },
       "a City record cut short at byte " + std::to_string(data + 1)},
      {"a pointer past the Country tree", &country, [](Image* i) { store_le24(i->data(), 1000); },
       "a pointer to node 1000, past the tree's " + std::to_string((country.size() - 28) / 6) +
           " nodes"},
      {"a text that runs to 300 bytes", &org, [](Image* i) { (*i)[8 + 1 + 299] = 'x'; },
       "a text that does not end within 300 bytes at byte 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A copy, so the shared good images stay intact for the next case.
    Image image = *c.image;
    c.damage(&image);
    // Only where the reader stopped is compared, not the lines it read before that.
    read_lines(image, &error);
    EXPECT_EQ(error, c.error);
  }

  // Cut at every length, the file loses its structure info.
  for (std::size_t size = 0; size < city.size(); ++size) {
    // Every shorter prefix, the empty one included, is refused at open, since the structure info
    // sits at the file's end.
    GeoipDatReader reader;
    std::string why;
    EXPECT_FALSE(geoip_dat_open(city.data(), size, &reader, &why)) << size;
  }
}

// A tree in which every path shares the same nodes. A full walk must give up after a bounded
// number of node visits, while a single lookup still works.
TEST(GeoipDat, AWalkOverSharedNodesStopsAtItsBound) {
  // 32 nodes, each with both records on the next: every one of the 2^32
  // addresses has its own path, through nodes reached billions of times.
  std::vector<std::uint8_t> image(32 * 6);
  for (std::uint32_t n = 0; n < 32; ++n) {
    // Both records of each node lead to the next node, and node 31's lead to country id 1. So
    // every address walks all 32 nodes, and the lookup below shows id 1 read as AP.
    const std::uint32_t next = n == 31 ? kGeoipDatCountryBegin + 1 : n + 1;
    store_le24(image.data() + 6 * n, next);
    store_le24(image.data() + 6 * n + 3, next);
  }
  // Three zero bytes, a one-byte info text, the mark, and edition 1, the IPv4 Country number.
  const std::string_view trailer("\0\0\0x\xFF\xFF\xFF\x01", 8);
  image.insert(image.end(), trailer.begin(), trailer.end());
  GeoipDatReader reader;
  std::string error;
  ASSERT_TRUE(geoip_dat_open(image.data(), image.size(), &reader, &error)) << error;
  LocationRange range;
  std::uint64_t ranges = 0;
  while (geoip_dat_next(&reader, &range)) ++ranges;
  // The walk stops with this error instead of yielding 2^32 single-address ranges.
  EXPECT_EQ(geoip_dat_error(&reader),
            "nodes reached on more paths than four times the tree's nodes");
  // The visits stay within four per node plus a margin of 257.
  EXPECT_LE(reader.visits, std::uint64_t{4 * 32 + 256 + 1});
  // A lookup walks one path.
  reader.error.clear();
  // 0x12345678 is 18.52.86.120. Its path runs through all 32 nodes and ends at a single address.
  ASSERT_TRUE(geoip_dat_find(&reader, Family::kIpv4, 0x12345678, &range));
  EXPECT_EQ(line_of(range),
            "18.52.86.120-18.52.86.120 country=Asia/Pacific Region country_code=AP "
            "continent_code=AS");
}

// The probe scores how much an image looks like a .dat file: 60 with database info, 25 with the
// mark and edition alone, 0 when a check fails.
TEST(GeoipDat, ProbeWeighsTheStructureInfo) {
  const std::vector<Row> rows = {{"1.0.0.0", "1.0.0.255", country("AU")}};
  const std::vector<std::uint8_t> country =
      build(rows, options_of(GeoipDatEdition::kCountry, Family::kIpv4));
  const std::vector<std::uint8_t> city =
      build(rows, options_of(GeoipDatEdition::kCity, Family::kIpv6));
  std::vector<std::uint8_t> no_info = country;
  no_info[country.size() - 4 - 21 - 1] = 1;  // the 00 00 00 before "ipconv ... Build"
  std::vector<std::uint8_t> city_too_many_nodes = city;
  // A node count larger than the image can hold.
  store_le24(city_too_many_nodes.data() + city.size() - 3, 0x100000);
  // A node of two countries, a byte, the mark and an edition.
  const std::vector<std::uint8_t> mark_alone = {0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF,
                                                7,    0xFF, 0xFF, 0xFF, 0x01};
  std::vector<std::uint8_t> unknown_edition = country;
  // Edition 3 is not one the reader takes.
  unknown_edition.back() = 3;
  // The root's left record leads neither to a node nor to a country.
  std::vector<std::uint8_t> root_nowhere = country;
  store_le24(root_nowhere.data(), 0x010003);
  const struct {
    const char* note;
    const std::vector<std::uint8_t>* image;
    int score;
  } cases[] = {
      {"a Country file", &country, 60},
      {"an IPv6 City file", &city, 60},
      {"no database info", &no_info, 25},
      {"a mark and an edition alone", &mark_alone, 25},
      {"a tree past the mark", &city_too_many_nodes, 0},
      {"an edition not read", &unknown_edition, 0},
      {"a root that leads nowhere", &root_nowhere, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const std::vector<std::uint8_t>& image = *c.image;
    // Given the whole image as both the file and the bytes to look at, together with the full
    // size.
    EXPECT_EQ(geoip_dat_probe(image.data(), image.size(), image.data(), image.size(), image.size()),
              c.score);
    // The last 40 bytes of a larger file say as much as the whole.
    if (image.size() > 40) {
      // Given only the last 40 bytes plus the full size, the probe must reach the same score, so
      // it needs no more than the tail.
      EXPECT_EQ(geoip_dat_probe(image.data(), image.size(), image.data() + image.size() - 40, 40,
                                image.size()),
                c.score);
    }
  }
}

// An IPv6 file's name gets "v6" before the extension, or at the end of a name without one. The
// IPv4 name stays as given.
TEST(GeoipDat, FamilyPathsFollowLibGeoipsNames) {
  EXPECT_EQ(geoip_dat_family_path("GeoIP.dat", Family::kIpv4), "GeoIP.dat");
  EXPECT_EQ(geoip_dat_family_path("GeoIP.dat", Family::kIpv6), "GeoIPv6.dat");
  EXPECT_EQ(geoip_dat_family_path("out/city", Family::kIpv6), "out/cityv6");
}

// libGeoIP's own tools, nginx with its geoip module and Debian's
// geoip-database files, where the machine has them (tools/test installs
// them).
const char* const kGeoiplookup = "/usr/bin/geoiplookup";
const char* const kGeoiplookup6 = "/usr/bin/geoiplookup6";
const char* const kNginx = "/usr/sbin/nginx";
const char* const kNginxGeoipModule = "/usr/lib/nginx/modules/ngx_http_geoip_module.so";
// curl sends the requests to the nginx under test.
const char* const kCurl = "/usr/bin/curl";

// Linux programs and files: the Windows build (under Wine, which shows it
// the Linux file system) does not run them.
bool installed(const std::filesystem::path& path) {
#if defined(_WIN32)
  (void)path;
  // On Windows every program and file counts as absent, so each oracle test skips.
  return false;
#else
  std::error_code error;
  // An error while checking counts as absent rather than throwing.
  return std::filesystem::exists(path, error);
#endif
}

// What geoiplookup or geoiplookup6 answers for each address in `file`,
// after "EDITION: ". geoiplookup is asked for texts as stored (-l:
// ISO-8859-1, which libGeoIP does not convert); geoiplookup6 hands them so
// anyway. One shell runs them all: a fork of the test process costs more
// than the lookup.
std::vector<std::string> geoiplookup(const std::filesystem::path& file,
                                     const std::vector<std::string>& addresses) {
  // The shell gets the file as $0 and the addresses as $1 and on. `for a` walks the addresses, and
  // any one containing ':' goes to geoiplookup6.
  std::vector<std::string> args = {"-c",
                                   std::string("for a; do case $a in *:*) ") + kGeoiplookup6 +
                                       " -f \"$0\" \"$a\";; *) " + kGeoiplookup +
                                       " -l -f \"$0\" \"$a\";; esac; done",
                                   file.string()};
  args.insert(args.end(), addresses.begin(), addresses.end());
  // Runs from the file's directory; `output` holds what the shell printed.
  const test::RunResult run = test::run_program(file.parent_path(), "/bin/sh", args);
  std::vector<std::string> answers;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // Each line is cut after its first ": ", so "GeoIP Country Edition: US, United States" gives
    // "US, United States". A line without ": " is kept whole.
    const std::size_t colon = line.find(": ");
    answers.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
  }
  return answers;
}

// Asks geoiplookup about every address of `expected` and compares.
void expect_answers(const std::filesystem::path& file,
                    const std::vector<std::pair<std::string, std::string>>& expected) {
  std::vector<std::string> addresses;
  for (const auto& [address, answer] : expected) addresses.push_back(address);
  const std::vector<std::string> answers = geoiplookup(file, addresses);
  // One answer line per address is expected. A count mismatch stops the test before answers are
  // paired with the wrong addresses.
  ASSERT_EQ(answers.size(), expected.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], expected[i].second) << expected[i].first;
  }
}

// A range's addresses to ask about, as the tools take them: its first,
// last and middle one; an IPv4 range of an IPv6 file at ::ffff:0:0/96.
std::vector<std::string> probes(const LocationRange& range, Family file_family) {
  std::vector<std::string> out;
  for (const Uint128 a : {range.start, range.end, range.start + (range.end - range.start) / 2}) {
    if (range.family == Family::kIpv4 && file_family == Family::kIpv6) {
      // ORing with kIpv4MappedFirst puts the IPv4 address inside ::ffff:0:0/96, where an IPv6 file
      // keeps it.
      out.push_back(address_text(Family::kIpv6, kIpv4MappedFirst | a));
    } else {
      out.push_back(address_text(range.family, a));
    }
  }
  return out;
}

// `count` ranges of `family` from the first address after 1.0.0.0 or 2400::
// on (geoiplookup cannot ask for 0.0.0.0 or ::, and geoiplookup6 looks up
// 2001::/32 as Teredo), lengths of many sizes, a third after a gap; the
// i-th holds `fields(i)`.
std::vector<Row> random_rows(
    Family family, int count, std::uint32_t seed,
    const std::function<std::vector<std::pair<Field, std::string>>(int)>& fields) {
  // Fixed seeds give the same rows on every run, so a failure repeats.
  std::mt19937_64 random(seed);
  const bool ipv4 = family == Family::kIpv4;
  // IPv6 rows start at 2400::, 0x2400 in the top 16 bits.
  Uint128 next = ipv4 ? Uint128{0x01000000} : Uint128{0x2400} << 112;
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    // Lengths are drawn from 0 to 21 bits for IPv4 and 0 to 89 bits for IPv6.
    const unsigned bits = static_cast<unsigned>(random() % (ipv4 ? 22 : 90));
    // A 128-bit random value cut to its low `bits` bits. With bits 0 it is 0, a range of one
    // address.
    Uint128 length = (Uint128{random()} << 64 | random()) & ((Uint128{1} << bits) - 1);
    if (random() % 3 == 0) next += 1 + (random() & 0xFFFF);
    const Uint128 end = next + length;
    rows.push_back({address_text(family, next), address_text(family, end), fields(i)});
    // Each row starts right after the last, so rows are in order and never overlap, as the writer
    // demands.
    next = end + 1;
  }
  return rows;
}

// The ranges of rows, as LocationRanges (views of the rows' texts).
std::vector<LocationRange> ranges_of(const std::vector<Row>& rows) {
  std::vector<LocationRange> out;
  for (const Row& row : rows) out.push_back(range_of(row));
  return out;
}

// The addresses between neighbouring ranges, where there is no data.
std::vector<std::string> gap_probes(const std::vector<LocationRange>& ranges, Family file_family) {
  std::vector<std::string> out;
  // Only neighbours of the same family with at least one address between them give a probe.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].family != ranges[i - 1].family || ranges[i - 1].end + 1 == ranges[i].start)
      continue;
    LocationRange gap = ranges[i];
    gap.start = gap.end = ranges[i - 1].end + 1;
    // The gap's single address, taken through probes so that an IPv4 gap in an IPv6 file is asked
    // in mapped form.
    out.push_back(probes(gap, file_family)[0]);
  }
  return out;
}

// libGeoIP's ISO-8859-1 names, which geoiplookup prints: our table has its
// UTF-8 ones, which differ in one spelling.
std::string latin1_name(std::string_view code, std::string_view name) {
  return code == "CW" ? "Curacao" : std::string(name);
}

TEST(GeoipDatOracle, GeoiplookupFindsOurCountries) {
  if (!installed(kGeoiplookup) || !installed(kGeoiplookup6)) {
    GTEST_SKIP() << "geoiplookup and geoiplookup6 (Debian's geoip-bin) are not installed";
  }
  // Every id of the table, in IPv4 ranges; a hundred IPv6 ones.
  std::vector<Row> rows = random_rows(Family::kIpv4, 255, 7, [](int i) {
    return country(std::string(geoip_dat_country(static_cast<std::size_t>(i) + 1).code).c_str());
  });
  const std::vector<Row> ipv6_rows = random_rows(Family::kIpv6, 100, 8, [](int i) {
    // IPv6 row i takes id i * 7 % 255 + 1: row 0 gets 1, row 1 gets 8, row 40 gets 26.
    return country(
        std::string(geoip_dat_country(static_cast<std::size_t>(i) * 7 % 255 + 1).code).c_str());
  });
  test::TempDir dir;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4 file" : "IPv6 file");
    // The IPv6 file holds the IPv4 rows too, read through the mapped block.
    std::vector<Row> all = rows;
    if (family == Family::kIpv6) all.insert(all.end(), ipv6_rows.begin(), ipv6_rows.end());
    const std::filesystem::path file = dir.path / (family == Family::kIpv4 ? "c.dat" : "cv6.dat");
    GeoipDatWritten written;
    std::string error;
    ASSERT_TRUE(geoip_dat_write(next_of(all), options_of(GeoipDatEdition::kCountry, family), file,
                                &written, &error))
        << error;
    const std::vector<LocationRange> ranges = ranges_of(all);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const LocationRange& range : ranges) {
      // The expected code and name come from the table by id, so they match what the writer stores
      // even where it altered a code's case.
      const std::size_t id = geoip_dat_country_id(range.location[Field::kCountryCode]);
      const GeoipDatCountry& c = geoip_dat_country(id);
      for (const std::string& address : probes(range, family)) {
        expected.emplace_back(address, std::string(c.code) + ", " + latin1_name(c.code, c.name));
      }
    }
    for (const std::string& address : gap_probes(ranges, family)) {
      expected.emplace_back(address, "IP Address not found");
    }
    expect_answers(file, expected);
    // With -v the tools print the file's edition name and database info.
    const test::RunResult info =
        test::run_program(dir.path, family == Family::kIpv4 ? kGeoiplookup : kGeoiplookup6,
                          {"-v", "-f", file.string(), "1.2.3.4"});
    EXPECT_EQ(info.output, family == Family::kIpv4
                               ? "GeoIP Country Edition: ipconv 20231114 Build\n"
                               : "GeoIP Country V6 Edition: ipconv 20231114 Build\n");
  }
}

// The fields of a City answer: geoiplookup's "CC, REGION, REGION NAME,
// CITY, POSTAL, LAT, LON, METRO, AREA", geoiplookup6's without the region
// name; "N/A" for none.
std::vector<std::string> city_answer(const std::string& answer) {
  // Splits an answer at each ", "; the last field runs to the end.
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t at; (at = answer.find(", ", from)) != std::string::npos; from = at + 2) {
    fields.push_back(answer.substr(from, at - from));
  }
  fields.push_back(answer.substr(from));
  // Nine fields come from geoiplookup. Dropping the region name at index 2 leaves the eight fields
  // of geoiplookup6, so both files compare alike.
  if (fields.size() == 9) fields.erase(fields.begin() + 2);
  return fields;
}

// City records read by geoiplookup and geoiplookup6 give back each row's country, region code,
// city, postal code and coordinates.
TEST(GeoipDatOracle, GeoiplookupFindsOurCityRecords) {
  if (!installed(kGeoiplookup) || !installed(kGeoiplookup6)) {
    GTEST_SKIP() << "geoiplookup and geoiplookup6 (Debian's geoip-bin) are not installed";
  }
  // An empty text means the row has no such field.
  struct Place {
    const char* code;
    const char* region;
    const char* city;
    const char* postal;
    const char* latitude;
    const char* longitude;
  };
  static const Place places[] = {
      {"US", "US-CA", "Mountain View", "94043", "37.386", "-122.0838"},
      {"DE", "", "Berlin", "10115", "52.52", "13.405"},
      {"CN", "CN-GD", "深圳市", "", "22.5431", "114.0579"},
      {"BR", "SP", "São Paulo", "", "-23.5505", "-46.6333"},
      {"JP", "", "", "", "35.6895", "139.6917"},
      {"", "", "Nowhere", "", "", ""},
      {"FR", "", "Paris", "75001", "", ""},
  };
  // Row i takes place i modulo 7, so the 40 IPv4 and 30 IPv6 rows cycle through every place.
  const auto fields = [](int i) {
    const Place& p = places[static_cast<std::size_t>(i) % std::size(places)];
    return std::vector<std::pair<Field, std::string>>{
        {Field::kCountryCode, p.code},  {Field::kRegionCode, p.region},
        {Field::kCity, p.city},         {Field::kPostalCode, p.postal},
        {Field::kLatitude, p.latitude}, {Field::kLongitude, p.longitude}};
  };
  std::vector<Row> rows = random_rows(Family::kIpv4, 40, 9, fields);
  const std::vector<Row> ipv6_rows = random_rows(Family::kIpv6, 30, 10, fields);
  test::TempDir dir;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4 file" : "IPv6 file");
    std::vector<Row> all = rows;
    if (family == Family::kIpv6) all.insert(all.end(), ipv6_rows.begin(), ipv6_rows.end());
    const std::filesystem::path file = dir.path / (family == Family::kIpv4 ? "c.dat" : "cv6.dat");
    GeoipDatWritten written;
    std::string error;
    ASSERT_TRUE(geoip_dat_write(next_of(all), options_of(GeoipDatEdition::kCity, family), file,
                                &written, &error))
        << error;
    const std::vector<LocationRange> ranges = ranges_of(all);
    std::vector<std::string> addresses;
    for (const LocationRange& range : ranges) {
      for (const std::string& address : probes(range, family)) addresses.push_back(address);
    }
    const std::vector<std::string> answers = geoiplookup(file, addresses);
    ASSERT_EQ(answers.size(), addresses.size());
    std::size_t next_answer = 0;
    for (const LocationRange& range : ranges) {
      const Location& l = range.location;
      const auto or_na = [](std::string_view text) {
        return text.empty() ? std::string("N/A") : std::string(text);
      };
      std::string_view region = l[Field::kRegionCode];
      // A code longer than three bytes with '-' as its third byte loses its first three, so
      // "US-CA" is expected as "CA".
      if (region.size() > 3 && region[2] == '-') region.remove_prefix(3);
      const std::string code =
          l[Field::kCountryCode].empty() ? "--" : std::string(l[Field::kCountryCode]);
      for (const std::string& address : probes(range, family)) {
        SCOPED_TRACE(address);
        const std::vector<std::string> answer = city_answer(answers[next_answer++]);
        ASSERT_EQ(answer.size(), 8u);
        EXPECT_EQ(answer[0], code);
        EXPECT_EQ(answer[1], or_na(region));
        EXPECT_EQ(answer[2], or_na(l[Field::kCity]));
        EXPECT_EQ(answer[3], or_na(l[Field::kPostalCode]));
        const double latitude =
            l[Field::kLatitude].empty() ? 0 : std::atof(std::string(l[Field::kLatitude]).c_str());
        const double longitude =
            l[Field::kLongitude].empty() ? 0 : std::atof(std::string(l[Field::kLongitude]).c_str());
        // 1e-4 allows for the four-decimal rounding of the stored coordinates.
        EXPECT_NEAR(std::atof(answer[4].c_str()), latitude, 1e-4);
        EXPECT_NEAR(std::atof(answer[5].c_str()), longitude, 1e-4);
      }
    }
  }
}

TEST(GeoipDatOracle, GeoiplookupFindsOurOrgTexts) {
  if (!installed(kGeoiplookup) || !installed(kGeoiplookup6)) {
    GTEST_SKIP() << "geoiplookup and geoiplookup6 (Debian's geoip-bin) are not installed";
  }
  // Among the texts are one containing ", ", compared whole since Org answers are not split, a
  // 299-byte text at the limit, and an "AS" text stored as a plain Org text.
  static const std::string texts[] = {"China Telecom", "中国电信", "Deutsche Telekom AG, Bonn",
                                      std::string(299, 'x'), "AS15169 Google LLC"};
  const auto fields = [](int i) {
    return std::vector<std::pair<Field, std::string>>{
        {Field::kOwner, texts[static_cast<std::size_t>(i) % std::size(texts)]}};
  };
  std::vector<Row> rows = random_rows(Family::kIpv4, 30, 11, fields);
  const std::vector<Row> ipv6_rows = random_rows(Family::kIpv6, 20, 12, fields);
  test::TempDir dir;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4 file" : "IPv6 file");
    std::vector<Row> all = rows;
    if (family == Family::kIpv6) all.insert(all.end(), ipv6_rows.begin(), ipv6_rows.end());
    const std::filesystem::path file = dir.path / (family == Family::kIpv4 ? "o.dat" : "ov6.dat");
    GeoipDatWritten written;
    std::string error;
    ASSERT_TRUE(geoip_dat_write(next_of(all), options_of(GeoipDatEdition::kOrg, family), file,
                                &written, &error))
        << error;
    // No text is cut; 299 bytes is the longest here.
    EXPECT_EQ(written.texts_cut, 0u);
    const std::vector<LocationRange> ranges = ranges_of(all);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const LocationRange& range : ranges) {
      for (const std::string& address : probes(range, family)) {
        expected.emplace_back(address, range.location[Field::kOwner]);
      }
    }
    for (const std::string& address : gap_probes(ranges, family)) {
      expected.emplace_back(address, "IP Address not found");
    }
    expect_answers(file, expected);
  }
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The buffer is sized from the file system before the read fills it.
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Debian's files must probe as .dat, open, and walk to the end without error. A sample of their
// ranges must agree with geoiplookup.
TEST(GeoipDatOracle, DebiansDatabasesReadWholeAndAgreeWithGeoiplookup) {
  const std::filesystem::path ipv4_file = "/usr/share/GeoIP/GeoIP.dat";
  const std::filesystem::path ipv6_file = "/usr/share/GeoIP/GeoIPv6.dat";
  if (!installed(kGeoiplookup) || !installed(kGeoiplookup6) || !installed(ipv4_file) ||
      !installed(ipv6_file)) {
    GTEST_SKIP() << "Debian's geoip-bin and geoip-database are not installed";
  }
  for (const std::filesystem::path& file : {ipv4_file, ipv6_file}) {
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> image = file_bytes(file);
    EXPECT_EQ(geoip_dat_probe(image.data(), image.size(), image.data(), image.size(), image.size()),
              60);
    GeoipDatReader reader;
    std::string why;
    ASSERT_TRUE(geoip_dat_open(image.data(), image.size(), &reader, &why)) << why;
    // 1 and 12 are the IPv4 and IPv6 Country numbers, as InfoTellsTheEditionAndTheBuild lists.
    EXPECT_EQ(reader.edition, file == ipv4_file ? 1 : 12);

    // Every range; for a sample, every address asked about answers as the
    // range read says, and the address before one after a gap has no data.
    LocationRange range;
    std::uint64_t i = 0;
    // Every 700th IPv4 range and every 2300th IPv6 range is sampled.
    const std::uint64_t step = file == ipv4_file ? 700 : 2300;  // about 300 of each
    Uint128 previous_end = 0;
    Family previous_family = Family::kIpv4;
    std::vector<std::pair<std::string, std::string>> expected;
    while (geoip_dat_next(&reader, &range)) {
      const bool take = i++ % step == 0;
      // `>> 96` leaves the top 32 bits, so this marks ranges touching 2001::/32, which
      // geoiplookup6 looks up as Teredo.
      const bool teredo = range.family == Family::kIpv6 && range.start >> 96 <= 0x20010000 &&
                          range.end >> 96 >= 0x20010000;
      if (take && !teredo && range.start != 0) {
        const std::string_view code = range.location[Field::kCountryCode];
        for (const std::string& address : probes(range, reader.family)) {
          expected.emplace_back(address, std::string(code) + ", " +
                                             latin1_name(code, range.location[Field::kCountry]));
        }
        // The previous range is tracked over every range, sampled or not. A gap means at least one
        // address lies between it and this range.
        if (range.family == previous_family && previous_end + 1 < range.start) {
          LocationRange before = range;
          // The address just before this range's start lies in the gap.
          before.start = range.start - 1;
          expected.emplace_back(probes(before, reader.family)[0], "IP Address not found");
        }
      }
      previous_end = range.end;
      previous_family = range.family;
    }
    EXPECT_EQ(geoip_dat_error(&reader), "");
    // A full walk of either file yields more than 200000 ranges.
    EXPECT_GT(i, 200000u);
    expect_answers(file, expected);
  }
}

// nginx on a loopback port with its geoip module, the client addresses
// taken from X-Forwarded-For; stopped by the destructor.
struct Nginx {
  // Holds the configuration, pid file, error log and temporary paths, so nginx needs nothing
  // outside it.
  std::filesystem::path dir;
  // Chosen by start for each attempt.
  int port = 0;
  // Set only after a successful start, so the destructor stops only a server that runs.
  bool running = false;

  std::string conf() const { return (dir / "nginx.conf").string(); }

  // Starts with `directives` in the http block; false, with `*why`.
  bool start(const std::string& directives, std::string* why) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 8; ++attempt) {
      // A port from 20000 to 59999.
      port = 20000 + static_cast<int>(entropy() % 40000);
      const std::string d = dir.string();
      // Rewritten on each attempt so the listen line carries the new port. The server answers
      // every request with eight geoip variables joined by '|', taking the client address from
      // X-Forwarded-For when the request comes from 127.0.0.1.
      std::ofstream(conf()) << "load_module " << kNginxGeoipModule << ";\n"
                            << "pid " << d << "/nginx.pid;\n"
                            << "error_log " << d << "/error.log;\n"
                            << "worker_processes 1;\n"
                            << "events { worker_connections 16; }\n"
                            << "http {\n  access_log off;\n"
                            << "  client_body_temp_path " << d << "/body;\n"
                            << "  proxy_temp_path " << d << "/proxy;\n"
                            << "  fastcgi_temp_path " << d << "/fastcgi;\n"
                            << "  uwsgi_temp_path " << d << "/uwsgi;\n"
                            << "  scgi_temp_path " << d << "/scgi;\n"
                            << "  set_real_ip_from 127.0.0.1;\n"
                            << "  real_ip_header X-Forwarded-For;\n"
                            << directives << "  server {\n    listen 127.0.0.1:" << port << ";\n"
                            << "    location / { return 200 \"$geoip_country_code|$geoip_org|"
                               "$geoip_city_country_code|$geoip_region|$geoip_city|"
                               "$geoip_postal_code|$geoip_latitude|$geoip_longitude\"; }\n"
                            << "  }\n}\n";
      const test::RunResult run = test::run_program(dir, kNginx, {"-p", d, "-c", conf()});
      // Exit status 0 means nginx started.
      if (run.exit_status == 0) {
        running = true;
        return true;
      }
      *why = run.error;
      // Only a port in use is worth another attempt. Any other failure returns at once with
      // nginx's message.
      if (why->find("Address already in use") == std::string::npos) return false;
    }
    // Eight ports in use in a row give up with the last message.
    return false;
  }

  // The answer to a client at `address`.
  std::string get(const std::string& address) const {
    // --max-time bounds a stuck request to ten seconds, and only the response body is returned.
    return test::run_program(dir, kCurl,
                             {"-s", "--max-time", "10", "-H", "X-Forwarded-For: " + address,
                              "http://127.0.0.1:" + std::to_string(port) + "/"})
        .output;
  }

  ~Nginx() {
    if (!running) return;
    // Asks the master through its own configuration to stop.
    test::run_program(dir, kNginx, {"-p", dir.string(), "-c", conf(), "-s", "stop"});
    // The master removes its pid file as it leaves.
    for (int i = 0; i < 100 && std::filesystem::exists(dir / "nginx.pid"); ++i) {
      // Waits at most 100 × 0.05 s, five seconds, for the pid file to go.
      test::run_program(dir, "/bin/sleep", {"0.05"});
    }
  }
};

// Country, Org and City files of each family, loaded into nginx's geoip module, must answer
// clients as the rows say.
TEST(GeoipDatOracle, NginxAnswersFromWhatWeWrote) {
  if (!installed(kNginx) || !installed(kNginxGeoipModule) || !installed(kCurl)) {
    GTEST_SKIP() << "nginx with its geoip module (Debian's nginx, libnginx-mod-http-geoip) or "
                    "curl is not installed";
  }
  const std::vector<Row> rows = {
      {"1.0.0.0",
       "1.0.0.255",
       {{Field::kCountryCode, "AU"},
        {Field::kOwner, "APNIC Research"},
        {Field::kCity, "Brisbane"},
        {Field::kRegionCode, "AU-QLD"},
        {Field::kPostalCode, "4000"},
        {Field::kLatitude, "-27.4698"},
        {Field::kLongitude, "153.0251"}}},
      {"8.8.8.0",
       "8.8.8.255",
       {{Field::kCountryCode, "US"},
        {Field::kOwner, "Google LLC"},
        {Field::kCity, "Mountain View"},
        {Field::kRegionCode, "CA"},
        {Field::kLatitude, "37.386"},
        {Field::kLongitude, "-122.0838"}}},
      {"2001:db8::",
       "2001:db8::ffff",
       {{Field::kCountryCode, "CN"}, {Field::kOwner, "中国电信"}, {Field::kCity, "深圳市"}}},
  };
  test::TempDir dir;
  // Directive lines for each family's three files, indexed by the family's enum value, so kIpv4
  // and kIpv6 must convert to 0 and 1.
  std::string directives[2];
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    const struct {
      GeoipDatEdition edition;
      const char* name;
      const char* directive;
    } files[] = {{GeoipDatEdition::kCountry, "country", "geoip_country"},
                 {GeoipDatEdition::kOrg, "org", "geoip_org"},
                 {GeoipDatEdition::kCity, "city", "geoip_city"}};
    for (const auto& f : files) {
      const std::filesystem::path path =
          geoip_dat_family_path(dir.path / (std::string(f.name) + ".dat"), family);
      GeoipDatWritten written;
      std::string error;
      ASSERT_TRUE(
          geoip_dat_write(next_of(rows), options_of(f.edition, family), path, &written, &error))
          << error;
      directives[static_cast<int>(family)] +=
          std::string("  ") + f.directive + " " + path.string() + ";\n";
    }
  }
  // nginx prints coordinates with four decimals, so 37.386 reads as 37.3860. No postal code gives
  // an empty field, and an address outside every range gives seven separators alone.
  const struct {
    Family family;
    const char* client;
    const char* answer;
  } cases[] = {
      {Family::kIpv4, "1.0.0.7", "AU|APNIC Research|AU|QLD|Brisbane|4000|-27.4698|153.0251"},
      {Family::kIpv4, "8.8.8.8", "US|Google LLC|US|CA|Mountain View||37.3860|-122.0838"},
      {Family::kIpv4, "9.9.9.9", "|||||||"},
      // The IPv6 files answer IPv4 clients at ::ffff:0:0/96.
      {Family::kIpv6, "1.0.0.7", "AU|APNIC Research|AU|QLD|Brisbane|4000|-27.4698|153.0251"},
      {Family::kIpv6, "8.8.8.8", "US|Google LLC|US|CA|Mountain View||37.3860|-122.0838"},
      // No coordinates read as 0, 0.
      {Family::kIpv6, "2001:db8::5", "CN|中国电信|CN||深圳市||0.0000|0.0000"},
      {Family::kIpv6, "2001:db8::1:0", "|||||||"},
  };
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4 files" : "IPv6 files");
    // Each family runs its own server in its own directory, so pid and log files never clash.
    const std::filesystem::path folder = dir.path / (family == Family::kIpv4 ? "nginx4" : "nginx6");
    std::filesystem::create_directory(folder);
    // The server stops when `nginx` leaves scope at the end of each pass.
    Nginx nginx{folder};
    std::string why;
    ASSERT_TRUE(nginx.start(directives[static_cast<int>(family)], &why)) << why;
    for (const auto& c : cases) {
      if (c.family != family) continue;
      EXPECT_EQ(nginx.get(c.client), c.answer) << c.client;
    }
  }
}


// Through the commands: ipconv-build -f geoip-dat and ipconv-check.

test::RunResult build_command(const test::TempDir& dir, const std::vector<std::string>& args) {
  // Runs ipconv-build in the temporary directory, so relative names in `args` resolve there.
  return test::run_program(dir.path, IPCONV_BUILD_BINARY, args);
}

test::RunResult check_command(const test::TempDir& dir, const std::vector<std::string>& args) {
  // Runs ipconv-check the same way, from the temporary directory.
  return test::run_program(dir.path, IPCONV_CHECK_BINARY, args);
}

bool exists_in(const test::TempDir& dir, const char* name) {
  // An error while checking counts as absent.
  std::error_code failed;
  return std::filesystem::exists(dir.path / name, failed);
}

// A pair of City files read and written again gives their bytes: every
// field a record holds goes through the layers and back. What is read
// answers lookups, shows in info, and makes the two texts of a table.
TEST(GeoipDatCommands, CityFilesRebuiltGiveTheirBytes) {
  const std::vector<Row> rows = {
      {"1.0.0.0",
       "1.0.0.255",
       {{Field::kCountryCode, "US"},
        {Field::kRegionCode, "CA"},
        {Field::kCity, "Mountain View"},
        {Field::kPostalCode, "94043"},
        {Field::kLatitude, "37.386"},
        {Field::kLongitude, "-122.0838"}}},
      {"1.0.1.0", "1.0.3.255", {{Field::kCountryCode, "CN"}, {Field::kCity, "深圳市"}}},
      {"2001:db8::",
       "2001:db8::ffff",
       {{Field::kCountryCode, "DE"}, {Field::kCity, "München"}, {Field::kPostalCode, "80331"}}},
  };
  test::TempDir dir;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    GeoipDatWritten written;
    std::string error;
    // Writes city.dat and cityv6.dat, the names geoip_dat_family_path gives.
    ASSERT_TRUE(geoip_dat_write(next_of(rows), options_of(GeoipDatEdition::kCity, family),
                                geoip_dat_family_path(dir.path / "city.dat", family), &written,
                                &error))
        << error;
  }
  test::set_environment("SOURCE_DATE_EPOCH", "1700000000");  // as options_of
  const auto built = build_command(
      dir, {"-f", "geoip-dat", "--edition", "city", "-o", "out.dat", "city.dat", "cityv6.dat"});
  // Cleared, so later commands use the current time.
  test::set_environment("SOURCE_DATE_EPOCH", "");  // now
  ASSERT_EQ(built.exit_status, 0) << built.error;
  // Reading both files and writing them again as City gives identical bytes.
  EXPECT_TRUE(dir.read("out.dat") == dir.read("city.dat"));
  EXPECT_TRUE(dir.read("outv6.dat") == dir.read("cityv6.dat"));
  // Output names follow the same rule as the inputs: out.dat gives outv6.dat.
  EXPECT_NE(built.error.find("wrote out.dat and outv6.dat: legacy GeoIP .dat, 3 ranges, "),
            std::string::npos)
      << built.error;
  EXPECT_NE(built.error.find(
                test::console_text(", City Rev1 (editions 2 and 30), 3 distinct records\n")),
            std::string::npos)
      << built.error;
  // Nothing is reported as impossible to hold, since every field came from City records.
  EXPECT_EQ(built.error.find("cannot hold"), std::string::npos) << built.error;

  // The IPv6 file answers IPv4 addresses, as nginx asks them.
  const auto lookup = check_command(
      dir, {"lookup", "-f", "outv6.dat", "1.0.0.7", "::ffff:1.0.2.1", "2001:db8::5", "9.9.9.9"});
  ASSERT_EQ(lookup.exit_status, 0) << lookup.error;
  for (const char* line : {"1.0.0.0-1.0.0.255  \"United States Mountain View\" \"\"",
                           "1.0.2.0-1.0.3.255  \"China深圳市\" \"\"",  // the tree's block
                           "2001:db8::-2001:db8::ffff  \"Germany München\" \"\"", "(no range)"}) {
    EXPECT_NE(lookup.output.find(line), std::string::npos) << line << "\n" << lookup.output;
  }
  const auto info = check_command(dir, {"info", "out.dat", "outv6.dat"});
  ASSERT_EQ(info.exit_status, 0) << info.error;
  // One edition line for each file; the IPv4 file shows the IPv4 family.
  for (const char* line : {"  format         legacy GeoIP .dat\n", "  edition        City Rev1 (2)\n",
                           "  edition        City Rev1 (30)\n", "  families       IPv4\n",
                           "  database info  ipconv 20231114 Build\n"}) {
    EXPECT_NE(info.output.find(test::console_text(line)), std::string::npos)
        << line << "\n" << info.output;
  }
  // "-o -" writes a table of the IPv4 file to standard output.
  const auto table = build_command(dir, {"-o", "-", "out.dat"});
  ASSERT_EQ(table.exit_status, 0) << table.error;
  // A table holds the fields the records have, a column each.
  EXPECT_EQ(table.output.rfind("start,end,country,country_code,region_code,city,latitude,longitude,"
                               "continent_code,postal_code\r\n",
                               0),
            0u)
      << table.output;
  EXPECT_NE(table.output.find("\r\n1.0.0.0,1.0.0.255,United States,US,CA,Mountain View,37.386,"
                              "-122.0838,NA,94043\r\n"),
            std::string::npos)
      << table.output;
}

// Locations of two texts give their fields: the country's code for a
// Country file, a carrier for an Org file of --value isp; the families
// chosen give the files written. libGeoIP's tools read what was written.
TEST(GeoipDatCommands, EditionsAndFamiliesFromTwoTexts) {
  test::TempDir dir;
  const std::string table =
      "start,end,country,area\n"
      "1.0.0.0,1.0.0.255,美国,\n"
      "1.0.1.0,1.0.1.255,广东省深圳市,电信\n"
      "2001:db8::,2001:db8::ffff,日本东京都,\n";
  // A table of two texts per location, with the country text and the area text.
  dir.write("t.csv", std::vector<std::uint8_t>(table.begin(), table.end()));
  const struct {
    const char* note;
    std::vector<std::string> args;
    bool ipv4_file;
    bool ipv6_file;
    const char* file;  // asked
    const char* address;
    const char* answer;
  } cases[] = {
      {"both families by default, IPv4 inside the IPv6 file",
       {},
       true,
       true,
       "cv6.dat",
       "::ffff:1.0.1.7",
       "1.0.1.0-1.0.1.255  \"China\" \"\""},
      {"the carrier as the text of an Org file",
       {"--edition", "org", "--value", "isp"},
       true,
       true,
       "c.dat",
       "1.0.1.7",
       "1.0.1.0-1.0.1.255  \"\" \"电信\""},
      {"IPv4 alone", {"--family", "4"}, true, false, "c.dat", "1.0.1.7",
       "1.0.1.0-1.0.1.255  \"China\" \"\""},
      {"IPv6 alone", {"--family", "6"}, false, true, "cv6.dat", "::ffff:1.0.1.7", "(no range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Removed first, so the existence checks reflect only this run.
    std::filesystem::remove(dir.path / "c.dat");
    std::filesystem::remove(dir.path / "cv6.dat");
    std::vector<std::string> args = {"-f", "geoip-dat", "-o", "c.dat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("t.csv");
    const auto built = build_command(dir, args);
    ASSERT_EQ(built.exit_status, 0) << built.error;
    EXPECT_EQ(exists_in(dir, "c.dat"), c.ipv4_file);
    EXPECT_EQ(exists_in(dir, "cv6.dat"), c.ipv6_file);
    const auto lookup = check_command(dir, {"lookup", "-f", c.file, c.address});
    // The answer shows the text chosen: the country for Country files, the carrier for an Org file
    // of --value isp.
    EXPECT_NE(lookup.output.find(c.answer), std::string::npos) << lookup.output << lookup.error;
  }

  // The skip comes after the command cases, so those still run without the tools.
  if (!installed(kGeoiplookup) || !installed(kGeoiplookup6)) {
    GTEST_SKIP() << "geoiplookup and geoiplookup6 (Debian's geoip-bin) are not installed";
  }
  const auto built = build_command(dir, {"-f", "geoip-dat", "-o", "c.dat", "t.csv"});
  ASSERT_EQ(built.exit_status, 0) << built.error;
  expect_answers(dir.path / "c.dat", {{"1.0.0.7", "US, United States"},
                                      {"1.0.1.7", "CN, China"},
                                      {"1.0.2.7", "IP Address not found"}});
  expect_answers(dir.path / "cv6.dat", {{"::ffff:1.0.0.7", "US, United States"},
                                        {"2001:db8::5", "JP, Japan"},
                                        {"2001:db8::1:0", "IP Address not found"}});
}

// Options the writer cannot take are refused before any input is read,
// naming the option; nothing is written.
TEST(GeoipDatCommands, OptionsRefusedByName) {
  // Each refused option must leave exit status 2, its message alone on standard error, and no file
  // written.
  test::TempDir dir;
  const std::string table = "start,end,country,area\n1.0.0.0,1.0.0.255,美国,\n";
  dir.write("t.csv", std::vector<std::uint8_t>(table.begin(), table.end()));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-f", "geoip-dat", "--edition", "isp"},
       "ipconv-build: --edition isp: country, city or org\n"},
      {{"-f", "geoip-dat", "--value", "isp"}, "ipconv-build: --value names the text of --edition org\n"},
      {{"-f", "geoip-dat", "--edition", "org", "--value", "carrier"},
       "ipconv-build: --value carrier: a field's name (owner, isp, asn, city, ...); place and "
       "area are split into fields\n"},
      {{"-f", "geoip-dat", "--edition", "org", "--value", "area"},
       "ipconv-build: --value area: a field's name (owner, isp, asn, city, ...); place and "
       "area are split into fields\n"},
      {{"--edition", "city"}, "ipconv-build: --edition is for geoip-dat output\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "c.dat", "t.csv"});
    std::string traced;
    for (const std::string& arg : args) traced += arg + " ";
    SCOPED_TRACE(traced);
    const auto run = build_command(dir, args);
    EXPECT_EQ(run.exit_status, 2);
    // The whole message is compared through console_text.
    EXPECT_EQ(run.error, test::console_text(c.message));
    EXPECT_FALSE(exists_in(dir, "c.dat"));
    EXPECT_FALSE(exists_in(dir, "cv6.dat"));
  }
}

// Debian's own files are told by their content, and what is read of them
// written again holds the same ranges.
TEST(GeoipDatOracle, DebiansDatabasesRebuiltThroughTheCommands) {
  const std::filesystem::path ipv4_file = "/usr/share/GeoIP/GeoIP.dat";
  const std::filesystem::path ipv6_file = "/usr/share/GeoIP/GeoIPv6.dat";
  if (!installed(ipv4_file) || !installed(ipv6_file)) {
    GTEST_SKIP() << "Debian's geoip-database is not installed";
  }
  test::TempDir dir;
  // info tells each file's edition from its content.
  const auto info = check_command(dir, {"info", ipv4_file.string(), ipv6_file.string()});
  ASSERT_EQ(info.exit_status, 0) << info.error;
  for (const char* line : {"  edition        Country (1)\n", "  edition        Country (12)\n"}) {
    EXPECT_NE(info.output.find(test::console_text(line)), std::string::npos) << info.output;
  }
  // One file each, so that each output holds what its input holds.
  for (const auto& [input, output, written] :
       {std::tuple{ipv4_file, "r.dat", "r.dat"}, std::tuple{ipv6_file, "s.dat", "sv6.dat"}}) {
    SCOPED_TRACE(input.string());
    const auto built = build_command(dir, {"-f", "geoip-dat", "-o", output, input.string()});
    ASSERT_EQ(built.exit_status, 0) << built.error;
    const auto diff = check_command(dir, {"diff", input.string(), written});
    // Exit status 0 from diff means the rebuilt file holds the same ranges as its input. At most
    // 2000 characters of any difference are shown.
    EXPECT_EQ(diff.exit_status, 0) << diff.output.substr(0, 2000) << diff.error;
  }
}

}  // namespace
}  // namespace ipconv
