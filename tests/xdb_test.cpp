// xdb files: what the writer writes reads back with the fields chosen,
// entries cut at the vector index's cells, damaged files refused with a
// reason, the probe telling an xdb from the formats beside it, and
// ip2region's own reader (from the npm registry, installed by tools/test)
// finding what we wrote.
#include <filesystem>
#include <map>
#include <random>
#include <tuple>

#include "base/bytes.h"
#include "formats/database_file.h"
#include "ip2location_bin/ip2location_bin_writer.h"
#include "ranges/layer_map.h"
#include "test_support.h"
#include "text/text.h"
#include "region_text/region_text.h"
#include "xdb/xdb_reader.h"
#include "xdb/xdb_writer.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using Row = test::RangeRow;

// A range with its fields, as a source of fields gives it.
struct FieldRow {
  const char* start;
  const char* end;
  std::vector<std::pair<Field, const char*>> fields;
};

void lay_out_field_rows(LayerMap* map, const std::vector<FieldRow>& rows) {
  std::string fields;
  for (const FieldRow& row : rows) {
    IpAddress start, end;
    ASSERT_TRUE(parse_ip_address(row.start, &start) && parse_ip_address(row.end, &end));
    Location location;
    for (const auto& [field, text] : row.fields) location[field] = text;
    location_fields_text(location, &fields);
    if (start.family == Family::kIpv4) {
      layer_map_add(map, static_cast<std::uint32_t>(start.value),
                    static_cast<std::uint32_t>(end.value), location[Field::kPlace],
                    location[Field::kArea], TextEncoding::kUtf8, fields);
    } else {
      layer_map_add6(map, start.value, end.value, location[Field::kPlace], location[Field::kArea],
                     TextEncoding::kUtf8, fields);
    }
  }
  layer_map_commit(map);
}

// The file of the map's ranges of `family`, as a build gives it to the
// writer.
std::vector<std::uint8_t> build_map(const LayerMap& map, Family family, XdbWritten* written,
                                    std::string* error,
                                    const char* region_template = kXdbDefaultTemplate) {
  const FamilyChoice families{family == Family::kIpv4, family == Family::kIpv6};
  IpDatabasePtr view =
      layer_map_database(&map, TextEncoding::kUtf8, nullptr, families, LocationForm::kFields);
  XdbWriteOptions options;
  options.family = family;
  options.build_time = 1700000000;
  EXPECT_TRUE(options.region.parse(region_template, error)) << *error;
  std::vector<std::uint8_t> image;
  xdb_build(view.get(), options, &image, written, error);
  return image;
}

std::vector<std::uint8_t> build(const std::vector<Row>& rows, Family family, XdbWritten* written,
                                std::string* error,
                                const char* region_template = kXdbDefaultTemplate) {
  LayerMap map;
  test::lay_out_rows(&map, rows);
  return build_map(map, family, written, error, region_template);
}

RegionChoice by_hand(std::vector<std::size_t> country, std::vector<std::size_t> area,
                     std::string join = "") {
  RegionChoice choice;
  choice.by_hand = true;
  choice.texts = {std::move(country), std::move(area), std::move(join)};
  return choice;
}

// The ranges that have data, as lines: their two texts, and the fields the
// reader hands out after " = " (country|region|city|isp|country_code|area);
// the reader's error in `*error`.
std::vector<std::string> read_lines(const std::vector<std::uint8_t>& image, std::string* error,
                                    RegionChoice choice = {}) {
  IpDatabasePtr db = xdb_reader_new(image.data(), image.size(), std::move(choice));
  if (!xdb_reader_open(db.get())) {
    *error = db->error;
    return {};
  }
  std::vector<std::string> lines;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(db.get(), &r, i); ++i) {
    if (!db->has_data) continue;
    std::string line =
        test::range_line({record_family(r), record_start(r), record_end(r), r.country, r.area});
    if (r.location != nullptr) {
      line += " =";
      for (const Field f : {Field::kCountry, Field::kRegion, Field::kCity, Field::kIsp,
                            Field::kCountryCode, Field::kArea}) {
        line += (f == Field::kCountry ? " " : "|") + std::string((*r.location)[f]);
      }
    }
    lines.push_back(line);
  }
  *error = db->error;
  return lines;
}

TEST(Xdb, WhatTheWriterWritesReadsBack) {
  // Fields as a source of fields has them, and two texts whose fields are
  // recovered from them.
  LayerMap map;
  lay_out_field_rows(
      &map, {
                {"1.0.0.0",
                 "1.0.0.255",
                 {{Field::kCountry, "中国"},
                  {Field::kCountryCode, "CN"},
                  {Field::kRegion, "广东省"},
                  {Field::kCity, "深圳市"},
                  {Field::kIsp, "电信"},
                  {Field::kLatitude, "22.5"}}},
                {"1.0.2.0", "1.2.3.255", {{Field::kPlace, "广东省深圳市"}, {Field::kArea, "电信"}}},
                {"8.8.8.0", "8.8.8.255", {{Field::kCountry, "United States"}}},
                {"9.9.9.9", "9.9.9.9", {{Field::kIsp, "only an isp"}}},
                {"2001:db8::", "2001:db8::ffff", {{Field::kCountry, "德国"}, {Field::kIsp, "x"}}},
            });
  XdbWritten written;
  std::string error;
  const std::vector<std::uint8_t> image = build_map(map, Family::kIpv4, &written, &error);
  ASSERT_EQ(error, "");
  const std::vector<std::string> expected = {
      "1.0.0.0-1.0.0.255 广东省深圳市|电信 = 中国|广东省|深圳市|电信|CN|",
      "1.0.2.0-1.2.3.255 广东省深圳市|电信 = 中国|广东省|深圳市|电信|CN|",
      "8.8.8.0-8.8.8.255 United States| = United States||||US|",
      "9.9.9.9-9.9.9.9 |only an isp = |||only an isp||",
  };
  EXPECT_EQ(read_lines(image, &error), expected);
  EXPECT_EQ(error, "");
  EXPECT_EQ(written.ranges, 4u);
  // The first two locations make one region, stored once.
  EXPECT_EQ(written.regions, 3u);
  // Every address has an entry, cut at each /16: 65,536 cells, the ranges
  // adding one entry per bound inside a cell (1.0.1.0, 1.0.2.0, 1.2.4.0,
  // 8.8.8.0, 8.8.9.0, 9.9.9.9 and 9.9.9.10).
  EXPECT_EQ(written.entries, 65536u + 7);

  // The header, and each region once, in ip2region's layout with 0 for an
  // empty field.
  EXPECT_EQ(load_le(image.data(), 2), 3u);
  EXPECT_EQ(load_le(image.data() + 2, 2), 1u);
  EXPECT_EQ(load_le32(image.data() + 4), 1700000000u);
  EXPECT_EQ(load_le(image.data() + 16, 2), 4u);
  EXPECT_EQ(load_le(image.data() + 18, 2), 4u);
  const std::uint32_t first = load_le32(image.data() + 8);
  EXPECT_EQ(load_le32(image.data() + 12), first + (written.entries - 1) * kXdbEntrySize4);
  EXPECT_EQ(image.size(), first + written.entries * kXdbEntrySize4);
  EXPECT_EQ(std::string(image.begin() + kXdbRegionsStart, image.begin() + first),
            "中国|广东省|深圳市|电信|CN"
            "United States|0|0|0|US"
            "0|0|0|only an isp|0");

  // The older structure 2 (IPv4 alone, no family or pointer size) reads the
  // same.
  std::vector<std::uint8_t> structure2 = image;
  store_le(structure2.data(), 2, 2);
  store_le(structure2.data() + 16, 0, 4);
  EXPECT_EQ(read_lines(structure2, &error), expected);
  EXPECT_EQ(error, "");

  // Texts chosen by hand, as fields by number and a join, give no fields; a
  // field the region lacks is empty.
  EXPECT_EQ(read_lines(image, &error, by_hand({1, 0}, {3, 9}, "-")),
            (std::vector<std::string>{
                "1.0.0.0-1.0.0.255 广东省-中国|电信", "1.0.2.0-1.2.3.255 广东省-中国|电信",
                "8.8.8.0-8.8.8.255 0-United States|0", "9.9.9.9-9.9.9.9 0-0|only an isp"}));

  // An IPv6 file: 16-byte bounds in network order, its cells by the first
  // two bytes; the older layout.
  const std::vector<std::uint8_t> image6 =
      build_map(map, Family::kIpv6, &written, &error, kXdbOlderTemplate);
  ASSERT_EQ(error, "");
  EXPECT_EQ(load_le(image6.data() + 16, 2), 6u);
  EXPECT_EQ(written.entries, 65536u + 2);
  EXPECT_EQ(read_lines(image6, &error),
            (std::vector<std::string>{"2001:db8::-2001:db8::ffff 德国|x = 德国|||x||"}));
  EXPECT_EQ(std::string(image6.begin() + kXdbRegionsStart,
                        image6.begin() + load_le32(image6.data() + 8)),
            "德国|0|0|0|x");
}

TEST(Xdb, TheWriterRefusesWhatTheFormatCannotHold) {
  const std::string long_area(70000, 'a');
  const struct {
    Row row;
    const char* region;
    const char* error;
  } cases[] = {
      // A place none of whose names is known is written as the country.
      {{"1.0.0.0", "1.0.0.255", "A|B", ""}, kXdbDefaultTemplate,
       "the country \"A|B\" holds '|', which parts the fields of a region"},
      {{"1.0.0.0", "1.0.0.255", "中国", "x|y"}, "{place}|{area}",
       "the area \"x|y\" holds '|', which parts the fields of a region"},
      {{"1.0.0.0", "1.0.0.255", "A", long_area.c_str()}, "{place}|0|0|{area}|0",
       "a region of 70008 bytes, past the 65,535 an xdb file can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    XdbWritten written;
    std::string error;
    const auto image = build({c.row}, Family::kIpv4, &written, &error, c.region);
    EXPECT_EQ(error, c.error);
  }
}

// An IPv6 file of entries in vector index cell 0 (addresses below
// 1::), made by hand: each entry's bounds and region, in order; each
// region stored once.
struct HandEntry {
  const char* start;
  const char* end;
  std::string region;
};
std::vector<std::uint8_t> xdb6_in_cell_0(const std::vector<HandEntry>& entries) {
  std::vector<std::uint8_t> image(kXdbRegionsStart, 0);
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HandEntry& e = entries[i];
    offsets.push_back(static_cast<std::uint32_t>(image.size()));
    for (std::size_t k = 0; k < i; ++k) {
      if (entries[k].region == e.region) offsets.back() = offsets[k];
    }
    if (offsets.back() == image.size()) image.insert(image.end(), e.region.begin(), e.region.end());
  }
  const auto first = static_cast<std::uint32_t>(image.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t bytes[kXdbEntrySize6] = {};
    for (const auto& [text, at] : {std::pair{entries[i].start, 0}, {entries[i].end, 16}}) {
      Uint128 address;
      EXPECT_TRUE(parse_ipv6(text, &address)) << text;
      store_be(bytes + at, static_cast<std::uint64_t>(address >> 64), 8);
      store_be(bytes + at + 8, static_cast<std::uint64_t>(address), 8);
    }
    store_le(bytes + 32, entries[i].region.size(), 2);
    store_le32(bytes + 34, offsets[i]);
    image.insert(image.end(), bytes, bytes + kXdbEntrySize6);
  }
  const auto end = static_cast<std::uint32_t>(image.size());
  store_le(image.data(), 3, 2);
  store_le32(image.data() + 8, first);
  store_le32(image.data() + 12, end - static_cast<std::uint32_t>(kXdbEntrySize6));
  store_le(image.data() + 16, 6, 2);
  store_le(image.data() + 18, 4, 2);
  store_le32(image.data() + kXdbHeaderSize, first);
  store_le32(image.data() + kXdbHeaderSize + 4, end);
  return image;
}

// "country|region|city|isp|country_code|area" of a location; "-" for none.
std::string fields_text(const Location* location) {
  if (location == nullptr) return "-";
  std::string text;
  for (const Field f : {Field::kCountry, Field::kRegion, Field::kCity, Field::kIsp,
                        Field::kCountryCode, Field::kArea}) {
    text += (f == Field::kCountry ? "" : "|") + std::string((*location)[f]);
  }
  return text;
}

// The layout is the file's, decided from its regions together: both readers
// hand out the first region's fields by it, or, for regions of no known
// layout, its fields 1 and 4 as the texts and no fields.
TEST(RegionLayouts, AreFoundFromTheFilesRegionsNotFromOne) {
  const std::string reserved = "0|0|Reserved|Reserved|Reserved";
  const struct {
    const char* note;
    std::vector<std::string> regions;
    const char* layout;
    const char* first;  // the first region's texts, then its fields
  } cases[] = {
      {"ip2region's current data",
       {"中国|广东省|深圳市|电信|CN", "Australia|Queensland|0|0|AU", reserved},
       "country|region|city|isp|country_code", "广东省深圳市|电信 中国|广东省|深圳市|电信|CN|"},
      {"a lone odd region among the current ones", {reserved, "中国|广东省|0|0|CN"},
       "country|region|city|isp|country_code", "Reserved|Reserved ||Reserved|Reserved|Reserved|"},
      {"no code, no name last: as ipconv wrote regions before", {"广东省深圳市|0|0|电信|0"},
       "country|region|city|isp|country_code", "广东省深圳市|电信 广东省深圳市|||电信||"},
      {"ip2region's older data",
       {"中国|0|广东省|深圳市|电信", "美国|0|0|0|0", "0|0|0|内网IP|内网IP"},
       "country|area|region|city|isp", "广东省深圳市|电信 中国|广东省|深圳市|电信||"},
      {"the older layout's area", {"中国|华南|广东省|深圳市|电信"}, "country|area|region|city|isp",
       "广东省深圳市|华南 中国|广东省|深圳市|电信||华南"},
      {"a lone code among the older ones",
       {"中国|0|福建省|0|电信", "中国|0|广东省|0|联通", "美国|0|0|0|US"},
       "country|area|region|city|isp", "福建省|电信 中国|福建省||电信||"},
      {"four fields", {"中国|广东省|深圳市|电信", "中国|福建省|0|0"},
       "not one of ip2region's (five fields): fields 1 and 4 as the texts, --field NAME=N names "
       "fields",
       "中国|电信 -"},
      {"five fields in fewer than half",
       {"a|b|c|d|e", "a|b|c|d|e|f", "a|b|c|d|e|f|g", "a|b|c|d|e|f|g", "x|y"},
       "not one of ip2region's (five fields): fields 1 and 4 as the texts, --field NAME=N names "
       "fields",
       "a|d -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A region text, a line each, and an xdb of them in one cell.
    std::string text;
    std::vector<HandEntry> entries;
    static const char* const kAddresses[] = {"::1", "::2", "::3", "::4", "::5", "::6"};
    for (std::size_t i = 0; i < c.regions.size(); ++i) {
      text += std::string(kAddresses[i]) + "|" + kAddresses[i] + "|" + c.regions[i] + "\n";
      entries.push_back({kAddresses[i], kAddresses[i], c.regions[i]});
    }
    IpDatabasePtr lines = region_text_new(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          text.size(), RegionChoice{});
    ASSERT_TRUE(region_text_open(lines.get()));
    EXPECT_EQ(region_text_layout(lines.get()), c.layout);
    IpRecord r{};
    ASSERT_TRUE(ip_database_get(lines.get(), &r, 0));
    EXPECT_EQ(std::string(r.country) + "|" + r.area + " " + fields_text(r.location), c.first);

    const std::vector<std::uint8_t> image = xdb6_in_cell_0(entries);
    IpDatabasePtr xdb = xdb_reader_new(image.data(), image.size(), RegionChoice{});
    ASSERT_TRUE(xdb_reader_open(xdb.get())) << xdb->error;
    EXPECT_EQ(xdb_reader_region_layout(xdb.get()), c.layout);
    ASSERT_TRUE(ip_database_get(xdb.get(), &r, 0));  // the gap at ::
    ASSERT_TRUE(ip_database_get(xdb.get(), &r, 1));
    EXPECT_EQ(std::string(r.country) + "|" + r.area + " " + fields_text(r.location), c.first);
  }
}

// --field names fields by number, over a layout's or alone; --country and
// --area choose the two texts as they always did, without fields.
TEST(RegionLayouts, FieldsAndTextsChosenByNumber) {
  const std::string text =
      "1.0.0.0|1.0.0.255|中国|广东省|深圳市|电信|CN\n"
      "2.0.0.0|2.0.0.255|中国|福建省|福州市|联通|CN\n";
  const struct {
    std::vector<std::pair<const char*, const char*>> options;
    const char* layout;
    const char* first;
  } cases[] = {
      {{{"--field", "city=2"}}, "country|region|city|isp|country_code, with --field",
       "广东省广东省|电信 中国|广东省|广东省|电信|CN|"},
      {{{"--field", "isp=1"}, {"--field", "owner=9"}},
       "country|region|city|isp|country_code, with --field", "广东省深圳市|中国 中国|广东省|深圳市|中国|CN|"},
      {{{"--country", "3"}, {"--area", "2+4"}, {"--join", "/"}},
       "texts chosen with --country and --area", "深圳市|广东省/电信 -"},
      {{{"--country", "1"}, {"--field", "city=3"}},
       "texts chosen with --country and --area, fields with --field", "中国|电信 ||深圳市|||电信"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    ReadOptions options;
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : c.options) {
      auto& joined = values[name];
      if (!joined.empty()) joined += kRepeatedValueSeparator;
      joined += value;
    }
    for (const auto& [name, value] : values) options.values.set(name, value);
    RegionChoice choice;
    ReadProblem problem;
    ASSERT_TRUE(region_choice_of(options, &choice, &problem)) << problem.why;
    IpDatabasePtr db = region_text_new(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size(), choice);
    ASSERT_TRUE(region_text_open(db.get()));
    EXPECT_EQ(region_text_layout(db.get()), c.layout);
    IpRecord r{};
    ASSERT_TRUE(ip_database_get(db.get(), &r, 0));
    EXPECT_EQ(std::string(r.country) + "|" + r.area + " " + fields_text(r.location), c.first);
  }
  // A field is named by number, not by a name.
  ReadOptions options;
  options.values.set("--field", "city=town");
  RegionChoice choice;
  ReadProblem problem;
  EXPECT_FALSE(region_choice_of(options, &choice, &problem));
  EXPECT_EQ(problem.why, "--field city=town: a region's fields are chosen by number (1 for the first)");
  EXPECT_FALSE(problem.damaged);
}

// The writers' layouts, of locations of fields and of two texts alike.
TEST(RegionLayouts, TheWritersWriteEachLayout) {
  LayerMap map;
  lay_out_field_rows(
      &map, {
                {"1.0.0.0",
                 "1.0.0.255",
                 {{Field::kCountry, "中国"},
                  {Field::kCountryCode, "CN"},
                  {Field::kRegion, "广东省"},
                  {Field::kCity, "深圳市"},
                  {Field::kIsp, "电信"},
                  {Field::kOwner, "某公司"}}},
                {"2.0.0.0",
                 "2.0.0.255",
                 {{Field::kPlace, "北京市海淀区"},
                  {Field::kArea, "联通/北京百度网讯科技有限公司联通节点"}}},
                {"3.0.0.0", "3.0.0.255", {{Field::kPlace, "局域网"}, {Field::kArea, "内网IP"}}},
                {"4.0.0.0", "4.0.0.255", {{Field::kCountry, "中国"}, {Field::kArea, "华南"}}},
            });
  const struct {
    const char* region;
    const char* lines;
  } cases[] = {
      {kXdbDefaultTemplate,
       "1.0.0.0|1.0.0.255|中国|广东省|深圳市|电信|CN\n"
       "2.0.0.0|2.0.0.255|中国|北京市|北京市|联通|CN\n"
       "3.0.0.0|3.0.0.255|局域网|0|0|0|0\n"  // a place of no name known: the country
       "4.0.0.0|4.0.0.255|中国|0|0|0|CN\n"},
      {kXdbOlderTemplate,
       "1.0.0.0|1.0.0.255|中国|0|广东省|深圳市|电信\n"
       "2.0.0.0|2.0.0.255|中国|联通/北京百度网讯科技有限公司联通节点|北京市|北京市|联通\n"
       "3.0.0.0|3.0.0.255|局域网|内网IP|0|0|0\n"
       "4.0.0.0|4.0.0.255|中国|华南|0|0|0\n"},
      {"{place}|0|0|{area}|0",
       "1.0.0.0|1.0.0.255|0|0|0|0|0\n"
       "2.0.0.0|2.0.0.255|北京市海淀区|0|0|联通/北京百度网讯科技有限公司联通节点|0\n"
       "3.0.0.0|3.0.0.255|局域网|0|0|内网IP|0\n"
       "4.0.0.0|4.0.0.255|0|0|0|华南|0\n"},
      {"{city} {isp}/{owner}",
       "1.0.0.0|1.0.0.255|深圳市 电信/某公司\n"
       "2.0.0.0|2.0.0.255|北京市 联通/北京百度网讯科技有限公司联通节点\n"
       "3.0.0.0|3.0.0.255| /内网IP\n"
       "4.0.0.0|4.0.0.255| /\n"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    FieldTemplate region;
    std::string error;
    ASSERT_TRUE(region.parse(c.region, &error)) << error;
    IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8, nullptr, {true, true},
                                            LocationForm::kFields);
    RegionTextWritten written;
    ASSERT_TRUE(region_text_write(view.get(), region, dir.path / "ip.txt", &written, &error))
        << error;
    const std::vector<std::uint8_t> bytes = dir.read("ip.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.lines);
  }
}

// Data of an IPv6 file inside ::ffff:0:0/96 means IPv4 addresses, for a
// search as for a build, which lays it out as IPv4; a range wider than
// that block says nothing of IPv4, to either.
TEST(Xdb, AnIpv6FilesDataAtIpv4MappedAddressesIsIpv4ForEveryCommand) {
  const struct {
    const char* note;
    std::vector<HandEntry> entries;
    const char* found;  // at 1.0.0.1, as a search and a build see it
  } cases[] = {
      {"inside the block",
       {{"::ffff:1.0.0.0", "::ffff:1.0.0.127", "A|0|0|a|0"},
        {"::ffff:1.0.0.128", "::ffff:1.0.0.255", "A|0|0|a|0"}},
       "1.0.0.0-1.0.0.255 A|a"},
      {"wider than the block",
       {{"::fffe:ffff:ffff", "::ffff:1.0.0.127", "A|0|0|a|0"},
        {"::ffff:1.0.0.128", "::ffff:1.0.0.255", "A|0|0|a|0"}},
       "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DatabaseFile file;
    std::string error;
    ASSERT_TRUE(test::open_database_bytes(xdb6_in_cell_0(c.entries), &file, &error)) << error;
    IpAddress address;
    ASSERT_TRUE(parse_ip_address("1.0.0.1", &address));
    IpRecord r{};
    const std::string searched = database_file_find(&file, address, &r)
                                     ? test::range_line({record_family(r), record_start(r),
                                                         record_end(r), r.country, r.area})
                                     : "-";
    EXPECT_EQ(searched, c.found);
    LayerMap map;
    while (database_file_get(&file, &r, &error)) {
      if (database_file_covers(&file, r)) layer_map_add_record(&map, r, file.encoding);
    }
    ASSERT_EQ(error, "");
    layer_map_commit(&map);
    Location fields;
    const std::string built =
        layer_map_find(&map, Family::kIpv4, address.value, &r, &fields)
            ? test::range_line({Family::kIpv4, r.start, r.end, std::string(fields[Field::kCountry]),
                                std::string(fields[Field::kIsp])})
            : "-";
    EXPECT_EQ(built, c.found);
  }
}

// A small sound file, then the same with one thing broken: each is refused
// with its reason, and nothing reads outside the bytes.
TEST(Xdb, RefusesDamagedFilesWithAReason) {
  XdbWritten written;
  std::string error;
  const std::vector<std::uint8_t> good =
      build({{"1.0.0.0", "1.0.0.255", "A", "a"}, {"1.0.1.0", "1.0.1.255", "B", "b"}}, Family::kIpv4,
            &written, &error);
  ASSERT_EQ(error, "");
  const std::uint32_t first = load_le32(good.data() + 8);
  // Entries: one for each cell 0.0 to 0.255, then 1.0.0.0-1.0.0.255 (256),
  // 1.0.1.0-1.0.1.255 (257), and the rest of 1.0.
  const std::size_t a = first + 256 * kXdbEntrySize4;
  const std::size_t b = first + 257 * kXdbEntrySize4;
  const std::size_t cell_1_0 = kXdbHeaderSize + 8 * 0x100;
  // Each case writes `value` into `bytes` bytes at `at` (little-endian).
  test::expect_refusals(good,
                        {
      {"another structure", 0, 4, 2, "structure 4, which is not read (2 and 3 are)"},
      {"another IP version", 16, 5, 2, "an IP version of 5 (4 or 6 are read)"},
      {"8-byte pointers", 18, 8, 2, "a pointer size of 8 bytes (4 are read)"},
      {"a first entry inside the vector index", 8, 300, 4,
       "its index offsets (300 to " + std::to_string(load_le32(good.data() + 12)) +
           ") do not name whole entries inside the file"},
      {"a last entry past the end", 12, good.size(), 4,
       "its index offsets (" + std::to_string(first) + " to " + std::to_string(good.size()) +
           ") do not name whole entries inside the file"},
      {"an entry that ends before it starts", a + 4, 0x00FFFFFF, 4,
       "an entry that ends before it starts (entry 256)"},
      {"entries out of order", b, 0x010000F0, 4, "entries out of address order (entry 257)"},
      {"an entry across cells", b + 4, 0x01010000, 4,
       "an entry that crosses a boundary of its vector index cell (entry 257)"},
      {"a region past the end", a + 10, good.size() - 2, 4,
       "a region past the end of the file (entry 256)"},
      {"a cell that names another's entries", cell_1_0 + 8 * 5, first, 4,
       "vector index cell 261 does not name the entries of its addresses"},
      {"a cell one entry short", cell_1_0 + 4, b + kXdbEntrySize4, 4,
       "vector index cell 256 does not name the entries of its addresses"},
      {"a cell of no entries that names some", cell_1_0, 0, 8,
       "vector index cell 256 does not name the entries of its addresses"},
                        },
                        test::Endian::kLittle, [](const std::vector<std::uint8_t>& image) {
                          std::string error;
                          read_lines(image, &error);
                          return error;
                        });
  // A region that is not UTF-8 stops the walk where it is met.
  std::vector<std::uint8_t> image = good;
  image[load_le32(good.data() + a + 10)] = 0xC3;
  error.clear();
  read_lines(image, &error);
  EXPECT_EQ(error, "a region at " + std::to_string(load_le32(good.data() + a + 10)) +
                       " that is not UTF-8");
  // Cut anywhere, a file is no longer taken for an xdb.
  for (const std::size_t size : {std::size_t{19}, kXdbRegionsStart - 1, good.size() - 1}) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(size));
    DatabaseFile file;
    EXPECT_FALSE(test::open_database_bytes(cut, &file, &error));
  }
}

// The probe: what the writer writes is an xdb; a file cut short is named
// damaged, not taken for another format.
TEST(Xdb, IsToldApartByItsContent) {
  XdbWritten written;
  std::string error;
  std::vector<std::uint8_t> image =
      build({{"1.0.0.0", "1.0.0.255", "A", "a"}}, Family::kIpv4, &written, &error);
  DatabaseFile file;
  ASSERT_TRUE(test::open_database_bytes(image, &file, &error)) << error;
  EXPECT_EQ(file.format, format_named("xdb"));
  image.resize(image.size() - 14);
  EXPECT_FALSE(test::open_database_bytes(image, &file, &error));
  EXPECT_EQ(error, "db: not a database, or a damaged xdb file: its index offsets (" +
                       std::to_string(load_le32(image.data() + 8)) + " to " +
                       std::to_string(load_le32(image.data() + 12)) +
                       ") do not name whole entries inside the file");
}

// ip2region's old .db format is named for what it is, told by its
// structure; a file that only looks like one is not a database.
TEST(Xdb, TheOldDbFormatIsNamedNotRead) {
  // Two regions, two entries, a header cell for them, and a note.
  std::vector<std::uint8_t> good(kXdbOldDataStart, 0);
  std::vector<std::uint32_t> regions;
  for (const std::string text : {"中国|0|0|0|0", "0|0|0|内网IP|内网IP"}) {
    regions.push_back(static_cast<std::uint32_t>(good.size()) | (4 + text.size()) << 24);
    good.resize(good.size() + 4, 0);  // the city id
    good.insert(good.end(), text.begin(), text.end());
  }
  const auto first = static_cast<std::uint32_t>(good.size());
  for (const auto& [start, end, region] :
       {std::tuple{0u, 0x7FFFFFFFu, regions[1]}, {0x80000000u, UINT32_MAX, regions[0]}}) {
    good.resize(good.size() + kXdbOldEntrySize);
    store_le32(good.data() + good.size() - 12, start);
    store_le32(good.data() + good.size() - 8, end);
    store_le32(good.data() + good.size() - 4, region);
  }
  store_le32(good.data(), first);
  store_le32(good.data() + 4, first + 12);
  store_le32(good.data() + 12, first);
  good.insert(good.end(), {'n', 'o', 't', 'e'});

  const auto with = [&](std::size_t at, std::uint32_t value) {
    std::vector<std::uint8_t> bytes = good;
    store_le32(bytes.data() + at, value);
    return bytes;
  };
  const std::string old = "db: an ip2region .db of the old format, which ipconv does not read";
  const std::string other = "db: not a database (none of";
  const struct {
    const char* note;
    std::vector<std::uint8_t> bytes;
    const std::string& error;
  } cases[] = {
      {"the old format", good, old},
      {"an index that ends past the file", with(4, first + 24), other},
      {"a header cell that names another entry", with(12, first + 12), other},
      {"a first entry that does not start at 0.0.0.0", with(first, 5), other},
      {"a last entry that does not end at the last address", with(first + 16, 0), other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DatabaseFile file;
    std::string error;
    EXPECT_FALSE(test::open_database_bytes(c.bytes, &file, &error));
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }
#ifdef IPCONV_NPM_MODULES
  // The one the npm ip2region package ships.
  const std::filesystem::path shipped =
      std::filesystem::path(IPCONV_NPM_MODULES) / "ip2region" / "data" / "ip2region.db";
  std::error_code failed;
  if (std::filesystem::exists(shipped, failed)) {
    DatabaseFile file;
    std::string error;
    EXPECT_FALSE(database_file_open(shipped.string(), ReadOptions{}, &file, &error));
    EXPECT_EQ(error, shipped.string() + old.substr(2) + "; its text export or an xdb works");
  }
#endif
}

#ifdef IPCONV_NODE_BINARY
std::string oracle_package() {
  const std::filesystem::path package = std::filesystem::path(IPCONV_NPM_MODULES) / "ip2region.js";
  std::error_code failed;
  return std::filesystem::exists(package / "searcher.js", failed) ? package.string() : "";
}

std::vector<std::string> oracle_finds(const std::string& file,
                                      const std::vector<std::string>& addresses) {
  std::string input;
  for (const std::string& address : addresses) input += address + "\n";
  return test::node_lines({IPCONV_XDB_ORACLE_SCRIPT, oracle_package(), file}, input);
}

// Random ranges of either family, written to one file each: the oracle
// finds the region of the first, the last and an inner address of every
// range, and nothing where we have no location.
TEST(XdbOracle, IpRegionsOwnReaderFindsWhatWeWrote) {
  if (oracle_package().empty()) GTEST_SKIP() << "the npm package ip2region.js is not installed";
  std::minstd_rand random(7);
  LayerMap map;
  for (int i = 0; i < 300; ++i) {
    const auto [start, end, length, country, area] = test::random_ipv4_range(&random, i, " 区");
    layer_map_add(&map, start, end, country, area, TextEncoding::kUtf8);
    const Uint128 start6 = Uint128{static_cast<std::uint64_t>(random()) << 33} << 64;
    layer_map_add6(&map, start6, start6 + (Uint128{length} << 80), country, area,
                   TextEncoding::kUtf8);
  }
  layer_map_commit(&map);
  test::TempDir dir;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4" : "IPv6");
    const FamilyChoice families{family == Family::kIpv4, family == Family::kIpv6};
    IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8, nullptr, families);
    const std::vector<test::FamilyRange> ranges = test::ranges_of(view.get());
    view = layer_map_database(&map, TextEncoding::kUtf8, nullptr, families);
    XdbWriteOptions options;
    options.family = family;
    std::string error;
    ASSERT_TRUE(options.region.parse("{place}|0|0|{area}|0", &error));
    XdbWritten written;
    const auto path = dir.path / "out.xdb";
    ASSERT_TRUE(xdb_write(view.get(), options, path, &written, &error)) << error;
    std::vector<std::string> addresses;
    std::vector<std::string> expected;
    for (const test::FamilyRange& range : ranges) {
      const Uint128 inner = range.start + Uint128{random()} % (range.end - range.start + 1);
      for (const Uint128 address : {range.start, inner, range.end}) {
        addresses.push_back(address_text(family, address));
        const bool located = !range.country.empty() || !range.area.empty();
        expected.push_back(
            located ? range.country + "|0|0|" + (range.area.empty() ? "0" : range.area) + "|0"
                    : "");
      }
    }
    EXPECT_EQ(oracle_finds(path.string(), addresses), expected);
  }
}

// Inputs of fields, and of two texts whose fields are recovered, built into
// xdb files by the command: ip2region's own reader finds each '|' field as
// the input has it, in ip2region's layout.
TEST(XdbOracle, IpRegionsOwnReaderFindsTheFieldsOfABuild) {
  if (oracle_package().empty()) GTEST_SKIP() << "the npm package ip2region.js is not installed";
  test::TempDir dir;
  // An IP2Location BIN of DB24's fields.
  const std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>,
                              std::vector<std::pair<Field, const char*>>>>
      bin_ranges = {
          {{0x01000000, 0x010000FF},
           {{Field::kCountryCode, "CN"},
            {Field::kCountry, "China"},
            {Field::kRegion, "Guangdong"},
            {Field::kCity, "Shenzhen"},
            {Field::kIsp, "China Telecom"},
            {Field::kLatitude, "22.5"},
            {Field::kLongitude, "114.1"}}},
          {{0x08080800, 0x080808FF},
           {{Field::kCountryCode, "US"}, {Field::kCountry, "United States of America"}}},
      };
  std::size_t next_range = 0;
  const auto feed = [&](LocationRange* range) {
    if (next_range == bin_ranges.size()) return false;
    const auto& [bounds, fields] = bin_ranges[next_range++];
    *range = LocationRange{Family::kIpv4, bounds.first, bounds.second, {}};
    for (const auto& [field, text] : fields) range->location[field] = text;
    return true;
  };
  Ip2lBinWriteOptions bin;
  bin.db_type = 24;
  bin.texts_stay = true;
  Ip2lBinWritten bin_written;
  std::string error;
  ASSERT_TRUE(ip2location_bin_write(feed, bin, dir.path / "in.bin", &bin_written, &error)) << error;
  // qqwry.dat's two texts, in a table.
  const std::string table =
      "start,end,country,area\n"
      "1.0.0.0,1.0.0.255,广东省深圳市,电信\n"
      "1.0.1.0,1.0.1.255,北京市海淀区,联通/北京百度网讯科技有限公司联通节点\n"
      "8.8.8.0,8.8.8.255,美国,Level3\n";
  dir.write("in.csv", std::vector<std::uint8_t>(table.begin(), table.end()));
  const struct {
    const char* input;
    std::vector<std::pair<const char*, const char*>> found;
    const char* summary;
  } cases[] = {
      {"in.bin",
       {{"1.0.0.0", "China|Guangdong|Shenzhen|China Telecom|CN"},
        {"1.0.0.255", "China|Guangdong|Shenzhen|China Telecom|CN"},
        {"8.8.8.8", "United States of America|0|0|0|US"},
        {"9.9.9.9", ""}},
       "1 location with fields that xdb cannot hold: latitude, longitude"},
      {"in.csv",
       {{"1.0.0.7", "中国|广东省|深圳市|电信|CN"},
        {"1.0.1.255", "中国|北京市|北京市|联通|CN"},
        {"8.8.8.8", "美国|0|0|0|US"}},
       "3 locations with fields that xdb cannot hold: region_code, district, owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto built = test::run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "out.xdb", c.input});
    ASSERT_EQ(built.exit_status, 0) << built.error;
    EXPECT_NE(built.error.find(c.summary), std::string::npos) << built.error;
    std::vector<std::string> addresses, expected;
    for (const auto& [address, region] : c.found) {
      addresses.push_back(address);
      expected.push_back(region);
    }
    EXPECT_EQ(oracle_finds((dir.path / "out.xdb").string(), addresses), expected);
  }
}
#endif

}  // namespace
}  // namespace ipconv
