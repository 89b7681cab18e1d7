// IP2Location BIN files: what the writer writes reads back per database
// type and in both files, with the edges of the address space; what a type
// cannot hold is counted; damaged headers and rows are refused with a
// reason; lookups go where the vendor's readers go; the format through
// ipconv-build and ipconv-check; and the vendor's own reader
// (ip2location-nodejs from the npm registry, installed by tools/test)
// finds what we wrote.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "address/address.h"
#include "base/bytes.h"
#include "ip2location_bin/ip2location_bin_reader.h"
#include "ip2location_bin/ip2location_bin_writer.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

// A range as the tests give it, with its fields.
struct Input {
  Family family;
  Uint128 start;
  Uint128 end;
  std::vector<std::pair<Field, std::string>> fields;
};

Uint128 v4(const char* text) {
  std::uint32_t address = 0;
  EXPECT_TRUE(parse_dotted_quad(text, &address)) << text;
  return address;
}

Uint128 v6(const char* text) {
  Uint128 address = 0;
  EXPECT_TRUE(parse_ipv6(text, &address)) << text;
  return address;
}

Input in4(const char* start, const char* end, std::vector<std::pair<Field, std::string>> fields) {
  return {Family::kIpv4, v4(start), v4(end), std::move(fields)};
}

Input in6(const char* start, const char* end, std::vector<std::pair<Field, std::string>> fields) {
  return {Family::kIpv6, v6(start), v6(end), std::move(fields)};
}

Ip2lBinRanges feed(const std::vector<Input>& inputs) {
  return [&inputs, i = std::size_t{0}](LocationRange* range) mutable {
    if (i == inputs.size()) return false;
    const Input& in = inputs[i++];
    *range = LocationRange{in.family, in.start, in.end, {}};
    for (const auto& [field, text] : in.fields) range->location[field] = text;
    return true;
  };
}

// The same, each range's texts in one buffer used again for the next, each
// field's always at one address: the same addresses, other texts.
Ip2lBinRanges feed_reusing(const std::vector<Input>& inputs) {
  auto buffer = std::make_shared<std::string>();
  return [&inputs, buffer, i = std::size_t{0}](LocationRange* range) mutable {
    if (i == inputs.size()) return false;
    const Input& in = inputs[i++];
    *range = LocationRange{in.family, in.start, in.end, {}};
    buffer->assign(4096, '\0');
    for (const auto& [field, text] : in.fields) {
      const std::size_t at = field_index(field) * 256;
      buffer->replace(at, text.size(), text);
      range->location[field] = std::string_view(buffer->data() + at, text.size());
    }
    return true;
  };
}

// The file of the inputs; texts that stay put unless `reusing`.
std::vector<std::uint8_t> build(const std::vector<Input>& inputs, Ip2lBinWriteOptions options,
                                Ip2lBinWritten* written, bool reusing = false) {
  std::vector<std::uint8_t> image;
  std::string error;
  options.texts_stay = !reusing;
  EXPECT_TRUE(ip2location_bin_build(reusing ? feed_reusing(inputs) : feed(inputs), options, &image,
                                    written, &error))
      << error;
  return image;
}

// "FIRST-LAST field=value ...", the fields in the vocabulary's order.
std::string line_of(Family family, Uint128 start, Uint128 end, const Location& location) {
  std::string line = range_text(family, start, end);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (location.text[i].empty()) continue;
    line += " ";
    line += field_name(static_cast<Field>(i));
    line += "=";
    line += location.text[i];
  }
  return line;
}

std::string line_of(const LocationRange& range) {
  return line_of(range.family, range.start, range.end, range.location);
}

// Every range with data the reader hands out; its error in `*error`.
std::vector<std::string> read_lines(const std::vector<std::uint8_t>& image, std::string* error,
                                    Ip2lBinReader* reader) {
  if (!ip2location_bin_open(image.data(), image.size(), reader, error)) return {};
  std::vector<std::string> lines;
  LocationRange range;
  while (ip2location_bin_next(reader, &range)) lines.push_back(line_of(range));
  *error = reader->error;
  return lines;
}

std::vector<std::string> read_lines(const std::vector<std::uint8_t>& image, std::string* error) {
  Ip2lBinReader reader;
  return read_lines(image, error, &reader);
}

// The location of an input restricted to `kept`.
Location location_of(const Input& in, FieldSet kept) {
  Location location;
  for (const auto& [field, text] : in.fields) {
    if (kept & field_bit(field)) location[field] = text;
  }
  return location;
}

// The lines the inputs read back as when a file keeps the fields `kept`:
// adjacent ranges alike as one, ranges left without a field dropped.
std::vector<std::string> expected_lines(const std::vector<Input>& inputs, FieldSet kept) {
  std::vector<std::string> lines;
  const Input* open = nullptr;
  Uint128 open_end = 0;
  const auto close = [&] {
    if (open != nullptr) {
      lines.push_back(line_of(open->family, open->start, open_end, location_of(*open, kept)));
    }
    open = nullptr;
  };
  for (const Input& in : inputs) {
    const Location location = location_of(in, kept);
    if (open != nullptr && open->family == in.family && open_end + 1 == in.start &&
        location.text == location_of(*open, kept).text) {
      open_end = in.end;
      continue;
    }
    close();
    if (location.empty()) continue;
    open = &in;
    open_end = in.end;
  }
  close();
  return lines;
}

// Values for the fields the writer can place, five of each.
const std::vector<std::pair<Field, std::vector<std::string>>>& field_pool() {
  static const std::vector<std::pair<Field, std::vector<std::string>>> pool = {
      {Field::kCountryCode, {"CN", "US", "DE", "JP", "BR"}},
      {Field::kCountry, {"China", "United States of America", "Germany", "日本", "Brasil"}},
      {Field::kRegion, {"Guangdong", "California", "Bayern", "東京都", "São Paulo"}},
      {Field::kCity, {"Shenzhen", "Mountain View", "München", "千代田区", "Campinas"}},
      {Field::kIsp, {"China Telecom", "Google LLC", "Deutsche Telekom AG", "NTT", "Claro"}},
      {Field::kLatitude, {"22.5431", "37.4056", "48.1374", "35.694", "-22.9056"}},
      {Field::kLongitude, {"114.0579", "-122.0775", "11.5755", "139.7536", "-47.0608"}},
      {Field::kPostalCode, {"518000", "94043", "80331", "100-0001", "13010-111"}},
      {Field::kTimeZone, {"+08:00", "-07:00", "+02:00", "+09:00", "-03:00"}},
      {Field::kDistrict, {"Futian", "Santa Clara County", "Altstadt", "Chiyoda", "Centro"}},
      {Field::kAsn, {"4134", "15169", "3320", "2914", "4230"}},
      {Field::kOwner, {"CHINANET-BACKBONE", "GOOGLE", "DTAG", "NTT", "CLARO S.A."}},
  };
  return pool;
}

// Random ranges in address order with gaps between some: IPv4 across the
// whole space, IPv6 (when `count6`) in 2400::/12 and 2a00::/12; each field
// from the pool, the coordinates as a pair, one field in eight left out.
std::vector<Input> random_inputs(std::uint32_t seed, int count4, int count6) {
  std::minstd_rand random(seed);
  std::vector<Input> inputs;
  const auto add = [&](Family family, Uint128 start, Uint128 end) {
    Input in{family, start, end, {}};
    const std::size_t place = random() % 5;
    for (const auto& [field, values] : field_pool()) {
      if (random() % 8 == 0 && field != Field::kLongitude) continue;
      // The coordinates go together: a longitude only beside a latitude.
      if (field == Field::kLongitude &&
          (in.fields.empty() || in.fields.back().first != Field::kLatitude)) {
        continue;
      }
      const bool coordinate = field == Field::kLatitude || field == Field::kLongitude;
      in.fields.emplace_back(field, values[coordinate ? place : random() % 5]);
    }
    if (in.fields.empty()) in.fields.emplace_back(Field::kCountryCode, "CN");
    inputs.push_back(std::move(in));
  };
  Uint128 next = 0;
  for (int i = 0; i < count4; ++i) {
    next += random() % 3 == 0 ? random() % 100000 : 0;
    const Uint128 end = next + random() % (i % 7 == 0 ? 50000000 : 300);
    if (end >= UINT32_MAX) break;
    add(Family::kIpv4, next, end);
    next = end + 1;
  }
  for (int i = 0; i < count6; ++i) {
    const int half = count6 / 2;
    const Uint128 base = (i < half ? Uint128{0x2400} : Uint128{0x2a00}) << 112;
    const auto step = static_cast<std::uint64_t>(i < half ? i : i - half);
    const Uint128 start = base | Uint128{step} << 90 | Uint128{random()} << 40;
    add(Family::kIpv6, start, start + (Uint128{random() % 1000 + 1} << (i % 3 == 0 ? 0 : 30)));
  }
  return inputs;
}

std::string types_name(const testing::TestParamInfo<int>& info) {
  return "DB" + std::to_string(info.param);
}

// Per database type, both files: every range reads back with the fields the
// type holds; the rest is counted per field; find goes to the same range
// from its first and its last address, through the index. The IPv4 file
// is given its texts in one buffer used again and again, the IPv6 file
// texts that stay put.
class Ip2lBinTypes : public testing::TestWithParam<int> {};

TEST_P(Ip2lBinTypes, WhatTheWriterWritesReadsBack) {
  const int type = GetParam();
  const FieldSet kept = ip2l_bin_type_fields(type);
  for (const int count6 : {0, 60}) {
    SCOPED_TRACE(count6 == 0 ? "IPv4 file" : "IPv6 file");
    const std::vector<Input> inputs = random_inputs(static_cast<std::uint32_t>(type), 300, count6);
    Ip2lBinWriteOptions options;
    options.db_type = type;
    Ip2lBinWritten written;
    const std::vector<std::uint8_t> image = build(inputs, options, &written, count6 == 0);
    EXPECT_EQ(written.db_type, type);
    EXPECT_EQ(written.ipv6, count6 != 0);
    std::string error;
    Ip2lBinReader reader;
    const std::vector<std::string> lines = read_lines(image, &error, &reader);
    EXPECT_EQ(error, "");
    const std::vector<std::string> expected = expected_lines(inputs, kept);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(reader.info.db_type, type);
    EXPECT_EQ(reader.info.columns, ip2l_bin_columns(type));
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      std::uint64_t outside = 0;
      for (const Input& in : inputs) {
        for (const auto& [field, text] : in.fields) {
          outside += field_index(field) == f && !(kept & field_bit(field));
        }
      }
      EXPECT_EQ(written.not_held[f], outside) << field_name(static_cast<Field>(f));
    }
    // Find, from each end of each range.
    std::minstd_rand random(7);
    LocationRange range;
    for (const Input& in : inputs) {
      for (const Uint128 address : {in.start, in.end}) {
        const std::string at = address_text(in.family, address);
        const bool found = ip2location_bin_find(&reader, in.family, address, &range);
        const Location location = location_of(in, kept);
        EXPECT_EQ(found, !location.empty()) << at;
        if (found) {
          EXPECT_EQ(line_of(range.family, address, address, range.location),
                    line_of(in.family, address, address, location));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ip2lBin, Ip2lBinTypes, testing::Values(1, 2, 3, 5, 9, 11, 13, 24, 26),
                         types_name);

const std::vector<std::pair<Field, std::string>> kCn = {{Field::kCountryCode, "CN"},
                                                        {Field::kCountry, "China"}};
const std::vector<std::pair<Field, std::string>> kUs = {{Field::kCountryCode, "US"},
                                                        {Field::kCountry, "United States"}};

// The edges of the address space, in both files.
TEST(Ip2lBin, TheEdgesOfTheSpaceReadBack) {
  struct Case {
    const char* name;
    std::vector<Input> inputs;
    Ip2lBinFile file;
    std::vector<std::string> lines;
    std::uint64_t last_address_changed;
    std::uint64_t mapped_left_out;
    std::uint32_t rows4;
  };
  const Case cases[] = {
      {"the whole IPv4 space",
       {in4("0.0.0.0", "255.255.255.255", kCn)},
       Ip2lBinFile::kAuto,
       {"0.0.0.0-255.255.255.255 country=China country_code=CN"},
       0,
       0,
       2},
      {"single addresses at the start and inside",
       {in4("0.0.0.0", "0.0.0.0", kCn), in4("10.0.0.1", "10.0.0.1", kUs)},
       Ip2lBinFile::kAuto,
       {"0.0.0.0-0.0.0.0 country=China country_code=CN",
        "10.0.0.1-10.0.0.1 country=United States country_code=US"},
       0,
       0,
       5},
      // Readers look the last address up as the one before it.
      {"the last address alone, after a gap",
       {in4("1.0.0.0", "1.0.0.255", kCn), in4("255.255.255.255", "255.255.255.255", kUs)},
       Ip2lBinFile::kAuto,
       {"1.0.0.0-1.0.0.255 country=China country_code=CN"},
       1,
       0,
       4},
      {"the last address alone, after a range",
       {in4("255.255.255.0", "255.255.255.254", kCn),
        in4("255.255.255.255", "255.255.255.255", kUs)},
       Ip2lBinFile::kAuto,
       {"255.255.255.0-255.255.255.255 country=China country_code=CN"},
       1,
       0,
       3},
      {"the two last addresses",
       {in4("255.255.255.254", "255.255.255.255", kUs)},
       Ip2lBinFile::kAuto,
       {"255.255.255.254-255.255.255.255 country=United States country_code=US"},
       0,
       0,
       3},
      {"IPv4 inside the IPv6 file",
       {in4("1.2.3.0", "1.2.3.255", kCn), in6("2001:db8::", "2001:db8::ffff", kUs),
        in6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
            kCn)},
       Ip2lBinFile::kAuto,
       {"1.2.3.0-1.2.3.255 country=China country_code=CN",
        "2001:db8::-2001:db8::ffff country=United States country_code=US"},
       1,
       0,
       4},
      {"the whole IPv6 space",
       {in6("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kUs)},
       Ip2lBinFile::kAuto,
       {"::-::fffe:ffff:ffff country=United States country_code=US",
        "::1:0:0:0-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff country=United States "
        "country_code=US"},
       0,
       1,
       2},
      {"IPv6 data inside ::ffff:0:0/96",
       {in6("::ffff:1.2.3.0", "::ffff:1.2.3.255", kUs), in6("2001:db8::", "2001:db8::", kCn)},
       Ip2lBinFile::kAuto,
       {"2001:db8::-2001:db8:: country=China country_code=CN"},
       0,
       1,
       2},
      {"an IPv6 file chosen for IPv4 data",
       {in4("8.8.8.0", "8.8.8.255", kUs)},
       Ip2lBinFile::kIpv6,
       {"8.8.8.0-8.8.8.255 country=United States country_code=US"},
       0,
       0,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ip2lBinWriteOptions options;
    options.file = c.file;
    Ip2lBinWritten written;
    const std::vector<std::uint8_t> image = build(c.inputs, options, &written);
    std::string error;
    EXPECT_EQ(read_lines(image, &error), c.lines);
    EXPECT_EQ(error, "");
    EXPECT_EQ(written.last_address_changed, c.last_address_changed);
    EXPECT_EQ(written.mapped_left_out, c.mapped_left_out);
    EXPECT_EQ(written.rows4, c.rows4);
  }
}

// Texts given in one buffer used again: locations of texts of the same
// sizes at the same addresses are told apart by what they say.
TEST(Ip2lBin, TextsAtTheSameAddressesAreReadEachTime) {
  const std::vector<Input> inputs = {
      in4("1.0.0.0", "1.0.0.255", kCn),
      in4("2.0.0.0", "2.0.0.255", {{Field::kCountryCode, "CL"}, {Field::kCountry, "Chile"}}),
      in4("3.0.0.0", "3.0.0.255", kCn)};
  Ip2lBinWritten written;
  const std::vector<std::uint8_t> image = build(inputs, {}, &written, true);
  std::string error;
  EXPECT_EQ(read_lines(image, &error),
            (std::vector<std::string>{"1.0.0.0-1.0.0.255 country=China country_code=CN",
                                      "2.0.0.0-2.0.0.255 country=Chile country_code=CL",
                                      "3.0.0.0-3.0.0.255 country=China country_code=CN"}));
}

// The header: the type, the date of the build, the product the vendor's
// readers accept, the file's size; IPv6 ranges in an IPv4 file counted.
TEST(Ip2lBin, TheHeaderSaysWhatWasWritten) {
  const std::vector<Input> inputs = {in4("1.0.0.0", "1.0.0.255", kCn),
                                     in6("2001:db8::", "2001:db8::ff", kUs)};
  Ip2lBinWriteOptions options;
  options.build_epoch = 1700000000;  // 2023-11-14
  options.file = Ip2lBinFile::kIpv4;
  Ip2lBinWritten written;
  const std::vector<std::uint8_t> image = build(inputs, options, &written);
  EXPECT_EQ(written.ipv6_left_out, 1u);
  EXPECT_EQ(written.ranges, 1u);
  EXPECT_EQ(written.bytes, image.size());
  Ip2lBinReader reader;
  std::string error;
  ASSERT_TRUE(ip2location_bin_open(image.data(), image.size(), &reader, &error)) << error;
  const Ip2lBinInfo& info = reader.info;
  EXPECT_EQ(info.db_type, 1);
  EXPECT_EQ(info.year, 2023);
  EXPECT_EQ(info.month, 11);
  EXPECT_EQ(info.day, 14);
  EXPECT_EQ(info.product_code, 1u);
  EXPECT_EQ(info.product_type, 3u);
  EXPECT_EQ(info.size_field, image.size());
  EXPECT_FALSE(info.ipv6);
  EXPECT_TRUE(info.indexed4);
  EXPECT_EQ(info.rows4, written.rows4);
}

// With no type chosen, the one of fewest columns that holds every field
// the ranges have (the lower number among equals).
TEST(Ip2lBin, TheDefaultTypeHoldsTheFieldsGiven) {
  struct Case {
    std::vector<Field> fields;
    int type;
  };
  const Case cases[] = {
      {{}, 1},
      {{Field::kCountryCode}, 1},
      {{Field::kCountry, Field::kIsp}, 2},
      {{Field::kRegion}, 3},
      {{Field::kCity, Field::kIsp}, 4},
      {{Field::kLatitude, Field::kLongitude}, 5},
      {{Field::kPostalCode}, 9},
      {{Field::kPostalCode, Field::kIsp}, 10},
      {{Field::kTimeZone}, 11},  // DB13 has as many columns
      {{Field::kTimeZone, Field::kIsp}, 12},
      {{Field::kDistrict}, 26},
      {{Field::kOwner, Field::kCountry}, 26},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<Field, std::string>> fields;
    for (const Field field : c.fields) {
      const bool coordinate = field == Field::kLatitude || field == Field::kLongitude;
      fields.emplace_back(field, coordinate                     ? "10.5"
                                 : field == Field::kTimeZone    ? "+01:00"
                                 : field == Field::kCountryCode ? "FR"
                                                                : "x");
    }
    Ip2lBinWritten written;
    build({in4("1.0.0.0", "1.0.0.255", fields)}, {}, &written);
    EXPECT_EQ(written.db_type, c.type) << c.fields.size() << " fields";
  }
}

// What a file cannot hold: counted per field, and the rest of the location
// reads back.
TEST(Ip2lBin, WhatTheFileCannotHoldIsCounted) {
  struct Case {
    const char* name;
    int type;
    std::vector<std::pair<Field, std::string>> fields;
    std::vector<Field> not_held;
    const char* line;
  };
  const char* const range = "1.0.0.0-1.0.0.255 country=China country_code=CN";
  const auto with_cn = [](std::vector<std::pair<Field, std::string>> more) {
    more.insert(more.begin(), kCn.begin(), kCn.end());
    return more;
  };
  const Case cases[] = {
      {"an IANA time zone",
       11,
       with_cn({{Field::kTimeZone, "Asia/Shanghai"}}),
       {Field::kTimeZone},
       range},
      {"a latitude past the pole",
       5,
       with_cn({{Field::kLatitude, "91"}, {Field::kLongitude, "1"}}),
       {Field::kLatitude, Field::kLongitude},
       range},
      {"coordinates at 0, 0",
       5,
       with_cn({{Field::kLatitude, "0"}, {Field::kLongitude, "0.0"}}),
       {Field::kLatitude, Field::kLongitude},
       range},
      {"a latitude alone", 5, with_cn({{Field::kLatitude, "22.5"}}), {Field::kLatitude}, range},
      {"coordinates that are no number",
       5,
       with_cn({{Field::kLatitude, "north"}, {Field::kLongitude, "1e999"}}),
       {Field::kLatitude, Field::kLongitude},
       range},
      {"a three-letter country code",
       1,
       {{Field::kCountryCode, "CHN"}, {Field::kCountry, "China"}},
       {Field::kCountryCode},
       "1.0.0.0-1.0.0.255 country=China"},
      {"a text \"-\"",
       3,
       with_cn({{Field::kRegion, "-"}, {Field::kCity, "Beijing"}}),
       {Field::kRegion},
       "1.0.0.0-1.0.0.255 country=China country_code=CN city=Beijing"},
      {"fields no type has",
       26,
       with_cn({{Field::kRegionCode, "CN-GD"},
                {Field::kContinentCode, "AS"},
                {Field::kPlace, "p"},
                {Field::kArea, "a"}}),
       {Field::kRegionCode, Field::kContinentCode, Field::kPlace, Field::kArea},
       range},
      {"fields the type chosen lacks",
       1,
       with_cn({{Field::kIsp, "CT"}, {Field::kCity, "X"}}),
       {Field::kIsp, Field::kCity},
       range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ip2lBinWriteOptions options;
    options.db_type = c.type;
    Ip2lBinWritten written;
    const std::vector<std::uint8_t> image =
        build({in4("1.0.0.0", "1.0.0.255", c.fields)}, options, &written);
    std::array<std::uint64_t, kFieldCount> not_held{};
    for (const Field field : c.not_held) not_held[field_index(field)] = 1;
    EXPECT_EQ(written.not_held, not_held);
    std::string error;
    EXPECT_EQ(read_lines(image, &error), std::vector<std::string>{c.line});
  }
}

// A text over 255 bytes is cut at the end of a character; coordinates the
// f32 changes are counted, and read back as the f32 gives them.
TEST(Ip2lBin, LongTextsAreCutAndCoordinatesRounded) {
  std::string long_region;
  for (int i = 0; i < 150; ++i) long_region += "é";  // 300 bytes
  Ip2lBinWriteOptions options;
  options.db_type = 5;
  Ip2lBinWritten written;
  const std::vector<std::uint8_t> image = build({in4("1.0.0.0", "1.0.0.255",
                                                     {{Field::kCountry, std::string(300, 'c')},
                                                      {Field::kRegion, long_region},
                                                      {Field::kLatitude, "1.23456789"},
                                                      {Field::kLongitude, "-0.5"}})},
                                                options, &written);
  EXPECT_EQ(written.texts_cut, 2u);
  EXPECT_EQ(written.coordinates_rounded, 1u);
  std::string error;
  EXPECT_EQ(read_lines(image, &error),
            std::vector<std::string>{"1.0.0.0-1.0.0.255 country=" + std::string(255, 'c') +
                                     " region=" + long_region.substr(0, 254) +
                                     " latitude=1.2345679 longitude=-0.5"});
}

// Ranges the writer refuses.
TEST(Ip2lBin, RangesOutOfOrderAreRefused) {
  struct Case {
    std::vector<Input> inputs;
    const char* error;
  };
  const Case cases[] = {
      {{in4("1.0.0.0", "1.0.0.255", kCn), in4("1.0.0.255", "1.0.1.0", kUs)},
       "a range out of address order: 1.0.0.255-1.0.1.0"},
      {{in6("::1", "::1", kCn), in4("1.0.0.0", "1.0.0.0", kUs)},
       "an IPv4 range after IPv6 ones: 1.0.0.0-1.0.0.0"},
      {{in4("1.0.0.9", "1.0.0.0", kCn)}, "a range out of address order: 1.0.0.9-1.0.0.0"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> image;
    Ip2lBinWritten written;
    std::string error;
    EXPECT_FALSE(ip2location_bin_build(feed(c.inputs), {}, &image, &written, &error));
    EXPECT_EQ(error, c.error);
  }
  std::vector<std::uint8_t> image;
  Ip2lBinWritten written;
  std::string error;
  Ip2lBinWriteOptions options;
  options.db_type = 27;
  EXPECT_FALSE(ip2location_bin_build(feed({}), options, &image, &written, &error));
  EXPECT_EQ(error, "no database type DB27 (there are DB1 to DB26)");
}

// Addresses the vendor's readers answer from the IPv4 part: IPv4-mapped,
// 6to4 and Teredo; in the IPv4 file too, which answers no other IPv6.
TEST(Ip2lBin, FindAnswersAsTheVendorsReaders) {
  const std::vector<Input> inputs = {
      in4("1.2.3.0", "1.2.3.255", kCn), in4("255.255.255.0", "255.255.255.255", kUs),
      in6("2002::", "2002::ffff", kUs), in6("2400:cb00::", "2400:cb00::ffff", kUs)};
  struct Case {
    Family family;
    const char* address;
    const char* ipv6_file;  // the range found, or "" for none
    const char* ipv4_file;
  };
  const char* const cn = "1.2.3.0-1.2.3.255 country=China country_code=CN";
  const char* const last = "255.255.255.0-255.255.255.255 country=United States country_code=US";
  const Case cases[] = {
      {Family::kIpv4, "1.2.3.4", cn, cn},
      {Family::kIpv4, "255.255.255.255", last, last},
      {Family::kIpv4, "1.2.4.0", "", ""},
      {Family::kIpv6, "::ffff:1.2.3.4", cn, cn},
      {Family::kIpv6, "2002:102:304::", cn, cn},   // 6to4: the 32 bits after 2002
      {Family::kIpv6, "2002::1", "", ""},          // 6to4 of 0.0.0.0, not the IPv6 row
      {Family::kIpv6, "2001::fefd:fcfb", cn, cn},  // Teredo: ~1.2.3.4
      {Family::kIpv6, "::102:304", "", ""},        // IPv4-compatible: IPv6
      {Family::kIpv6, "2400:cb00::1",
       "2400:cb00::-2400:cb00::ffff country=United States country_code=US", ""},
  };
  for (const Ip2lBinFile file : {Ip2lBinFile::kIpv6, Ip2lBinFile::kIpv4}) {
    Ip2lBinWriteOptions options;
    options.file = file;
    Ip2lBinWritten written;
    const std::vector<std::uint8_t> image = build(inputs, options, &written);
    EXPECT_EQ(written.answered_from_ipv4, 1u);
    Ip2lBinReader reader;
    std::string error;
    ASSERT_TRUE(ip2location_bin_open(image.data(), image.size(), &reader, &error)) << error;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.address);
      IpAddress address;
      if (c.family == Family::kIpv4) {
        address = {Family::kIpv4, v4(c.address)};
      } else {
        address = {Family::kIpv6, v6(c.address)};
      }
      LocationRange range;
      const bool found = ip2location_bin_find(&reader, address.family, address.value, &range);
      const char* const expected = file == Ip2lBinFile::kIpv6 ? c.ipv6_file : c.ipv4_file;
      EXPECT_EQ(found ? line_of(range) : "", expected);
    }
  }
}

// A small file of both parts for the damage tests.
std::vector<std::uint8_t> small_file() {
  Ip2lBinWriteOptions options;
  options.db_type = 3;
  options.build_epoch = 1700000000;  // 2023-11-14
  Ip2lBinWritten written;
  return build({in4("1.0.0.0", "1.0.0.255", {{Field::kCountry, "China"}, {Field::kCity, "B"}}),
                in4("2.0.0.0", "2.0.0.255", kUs), in6("2001:db8::", "2001:db8::1", kCn)},
               options, &written);
}

// Corrupt one field of the header, get this reason.
TEST(Ip2lBin, DamagedHeadersAreRefusedWithAReason) {
  const std::vector<std::uint8_t> good = small_file();
  const auto size = static_cast<std::uint32_t>(good.size());
  struct Case {
    std::size_t at;
    std::uint32_t value;
    unsigned bytes;
    std::string error;
  };
  const Case cases[] = {
      {kIp2lBinTypeAt, 0, 1, "database type 0, not one of DB1 to DB26"},
      {kIp2lBinTypeAt, 27, 1, "database type 27, not one of DB1 to DB26"},
      {kIp2lBinColumnsAt, 3, 1, "3 columns, fewer than the 4 of DB3"},
      {kIp2lBinMonthAt, 13, 1, "a date that is none (month 13, day 14)"},
      {kIp2lBinDayAt, 0, 1, "a date that is none (month 11, day 0)"},
      {kIp2lBinProductCodeAt, 2, 1, "an IP2Proxy file (product code 2), not a location database"},
      {kIp2lBinProductCodeAt, 9, 1, "product code 9, not IP2Location's 1"},
      {kIp2lBinFileSizeAt, size + 1, 4,
       "a size of " + std::to_string(size + 1) + " bytes in its header, but " +
           std::to_string(size) + " bytes"},
      {kIp2lBinRows4At, 0, 4, "no IPv4 rows"},
      {kIp2lBinRows4At, 0x10000000, 4, "268435456 IPv4 rows past the end of the file"},
      {kIp2lBinBase4At, 1, 4, "its IPv4 rows inside its header"},
      {kIp2lBinBase4At, 0, 4, "its IPv4 rows inside its header"},
      {kIp2lBinBase6At, size, 4, "4 IPv6 rows past the end of the file"},
      {kIp2lBinRows6At, UINT32_MAX, 4, "4294967295 IPv6 rows past the end of the file"},
      {kIp2lBinIndex4At, size - 100, 4, "an IPv4 index past the end of the file"},
      {kIp2lBinIndex4At, 0, 4, "an IPv6 index without an IPv4 index"},
      {kIp2lBinIndex6At, UINT32_MAX, 4, "an IPv6 index past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::uint8_t> bad = good;
    store_le(bad.data() + c.at, c.value, c.bytes);
    std::string error;
    EXPECT_EQ(read_lines(bad, &error), std::vector<std::string>{});
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ip2location_bin_probe(bad.data(), bad.size(), bad.size()), 0);
  }
  std::string error;
  read_lines(std::vector<std::uint8_t>(good.begin(), good.begin() + 63), &error);
  EXPECT_EQ(error, "shorter than the 64-byte header of a BIN file");
}

// Rows and texts that break stop the walk with a reason, and a file cut
// short anywhere never reads whole.
TEST(Ip2lBin, DamagedRowsStopTheWalk) {
  const std::vector<std::uint8_t> good = small_file();
  Ip2lBinReader reader;
  std::string error;
  ASSERT_TRUE(ip2location_bin_open(good.data(), good.size(), &reader, &error));
  const std::size_t rows4 = reader.rows_at[0];
  const std::size_t row_size = reader.row_size[0];
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    std::string error;
  };
  const Case cases[] = {
      {"rows out of order", rows4 + 2 * row_size, 0x00000001, "IPv4 row 2 begins before row 1"},
      {"a text past the end", rows4 + row_size + 4, static_cast<std::uint32_t>(good.size()),
       "a text at byte " + std::to_string(good.size()) + ", past the end of the file"},
      {"a text running past the end", rows4 + row_size + 4,
       static_cast<std::uint32_t>(good.size() - 1),
       "a text at byte " + std::to_string(good.size() - 1) + " that runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bad = good;
    store_le32(bad.data() + c.at, c.value);
    read_lines(bad, &error);
    EXPECT_EQ(error, c.error);
  }
  // Cut short at every length, with the size in the header cleared (inside
  // the indexes, at every 4,096th).
  std::vector<std::uint8_t> sizeless = good;
  store_le32(sizeless.data() + kIp2lBinFileSizeAt, 0);
  read_lines(sizeless, &error);
  ASSERT_EQ(error, "");
  for (std::size_t size = 0; size < sizeless.size(); ++size) {
    if (size > kIp2lBinHeaderSize + 8 && size + 8 < rows4 && size % 4096 != 0) continue;
    const std::vector<std::uint8_t> cut(sizeless.begin(), sizeless.begin() + size);
    read_lines(cut, &error);
    EXPECT_NE(error, "") << size;
  }
}

// The worst shape for the walk: every row leads to two texts of 255 bytes
// that are not UTF-8, each other row to other ones.
TEST(Ip2lBin, TheWalksWorkIsBoundedByTheFilesSize) {
  std::vector<Input> inputs;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    const std::string name(255, static_cast<char>(i % 2 == 0 ? 0xE9 : 0xE8));
    inputs.push_back({Family::kIpv4, i, i, {{Field::kCountryCode, "XX"}, {Field::kCountry, name}}});
    inputs.back().fields[0].second[1] = static_cast<char>('A' + i % 2);
  }
  Ip2lBinWriteOptions options;
  options.db_type = 1;
  Ip2lBinWritten written;
  const std::vector<std::uint8_t> image = build(inputs, options, &written);
  Ip2lBinReader reader;
  std::string error;
  const std::vector<std::string> lines = read_lines(image, &error, &reader);
  ASSERT_EQ(lines.size(), inputs.size());
  std::string e_acute;  // Latin-1 0xE9, in UTF-8
  for (int i = 0; i < 255; ++i) e_acute += "é";
  EXPECT_EQ(lines[0], "0.0.0.0-0.0.0.0 country=" + e_acute + " country_code=XA");
  EXPECT_GT(reader.work, 2000u * 255 * 2);
  EXPECT_LE(reader.work, kIp2lBinWorkPerByte * image.size());
}

TEST(Ip2lBin, TheProbeTellsAHeaderThatFitsTheFile) {
  std::vector<std::uint8_t> image = small_file();
  EXPECT_EQ(ip2location_bin_probe(image.data(), image.size(), image.size()), kIp2lBinProbeSized);
  // A file from before the size was in the header.
  store_le32(image.data() + kIp2lBinFileSizeAt, 0);
  EXPECT_EQ(ip2location_bin_probe(image.data(), 64, image.size()), kIp2lBinProbeConsistent);
  EXPECT_EQ(ip2location_bin_probe(image.data(), 64, 1000), 0);  // rows past the end
  EXPECT_EQ(ip2location_bin_probe(image.data(), 63, image.size()), 0);
  const std::vector<std::uint8_t> text(200, 'a');
  EXPECT_EQ(ip2location_bin_probe(text.data(), text.size(), text.size()), 0);
}

#ifdef IPCONV_NODE_BINARY
std::string oracle_package() {
  const std::filesystem::path package =
      std::filesystem::path(IPCONV_NPM_MODULES) / "ip2location-nodejs";
  std::error_code failed;
  return std::filesystem::exists(package / "src" / "ip2location.js", failed) ? package.string()
                                                                             : "";
}

// The vendor's reader's names for the fields we write.
struct OracleField {
  const char* key;
  Field field;
};
constexpr OracleField kOracleFields[] = {
    {"countryShort", Field::kCountryCode},
    {"countryLong", Field::kCountry},
    {"region", Field::kRegion},
    {"city", Field::kCity},
    {"isp", Field::kIsp},
    {"latitude", Field::kLatitude},
    {"longitude", Field::kLongitude},
    {"zipCode", Field::kPostalCode},
    {"timeZone", Field::kTimeZone},
    {"district", Field::kDistrict},
    {"asn", Field::kAsn},
    {"as", Field::kOwner},
};

bool is_coordinate(Field field) { return field == Field::kLatitude || field == Field::kLongitude; }

// A coordinate with four decimals, which every value of the pool has and
// the f32 keeps: "0.0000" for none.
std::string four_decimals(std::string_view text) {
  double value = 0;
  if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), value);
  char out[32];
  std::snprintf(out, sizeof out, "%.4f", value);
  return out;
}

// A location as the oracle prints it: "-" for an empty text, coordinates
// normalised.
std::string oracle_line(const Location& location, FieldSet fields) {
  std::string line;
  for (const OracleField& f : kOracleFields) {
    if (!(fields & field_bit(f.field))) continue;
    if (!line.empty()) line += "\t";
    const std::string_view text = location[f.field];
    line += is_coordinate(f.field) ? four_decimals(text) : text.empty() ? "-" : std::string(text);
  }
  return line;
}

// The oracle's line with its coordinates normalised.
std::string normalised(const std::string& line, FieldSet fields) {
  const std::vector<std::string> parts = split_text(line, '\t');
  std::string out;
  std::size_t i = 0;
  for (const OracleField& f : kOracleFields) {
    if (!(fields & field_bit(f.field))) continue;
    if (!out.empty()) out += "\t";
    const std::string part = i < parts.size() ? parts[i] : "?";
    out += is_coordinate(f.field) ? four_decimals(part) : part;
    ++i;
  }
  return out;
}

// Random ranges of several types, both files: the vendor's reader finds
// the first, an inner and the last address of every range and of every gap
// between them, and IPv4 ranges through their IPv4-mapped, 6to4 and Teredo
// forms, as the inputs say and as our reader finds them.
TEST(Ip2lBinOracle, TheVendorsReaderFindsWhatWeWrote) {
  if (oracle_package().empty()) {
    GTEST_SKIP() << "the npm package ip2location-nodejs is not installed";
  }
  for (const int type : {1, 3, 5, 11, 24, 26}) {
    for (const bool ipv6 : {false, true}) {
      SCOPED_TRACE("DB" + std::to_string(type) + (ipv6 ? " IPv6" : " IPv4"));
      const std::vector<Input> inputs =
          random_inputs(static_cast<std::uint32_t>(100 + type), 200, ipv6 ? 80 : 0);
      test::TempDir dir;
      const std::filesystem::path file = dir.path / "out.bin";
      Ip2lBinWriteOptions options;
      options.db_type = type;
      Ip2lBinWritten written;
      std::string error;
      ASSERT_TRUE(ip2location_bin_write(feed(inputs), options, file, &written, &error)) << error;
      const std::vector<std::uint8_t> image = dir.read("out.bin");
      Ip2lBinReader reader;
      ASSERT_TRUE(ip2location_bin_open(image.data(), image.size(), &reader, &error)) << error;
      const FieldSet fields = ip2l_bin_type_fields(type);
      std::minstd_rand random(static_cast<std::uint32_t>(type));
      std::vector<std::string> addresses;
      std::vector<std::string> expected;
      std::vector<std::string> ours;
      const auto ask = [&](Family family, Uint128 start, Uint128 end, const Location& location) {
        const Uint128 inner = start + Uint128{random()} % (end - start + 1);
        for (const Uint128 address : {start, inner, end}) {
          std::vector<std::pair<Family, Uint128>> forms = {{family, address}};
          if (family == Family::kIpv4 && address % 3 == 0) {
            forms.push_back({Family::kIpv6, kIpv4MappedFirst | address});
            forms.push_back({Family::kIpv6, kIp2l6to4First | address << 80});
            forms.push_back({Family::kIpv6, kIp2lTeredoFirst | (~address & UINT32_MAX)});
          }
          for (const auto& [f, a] : forms) {
            addresses.push_back(address_text(f, a));
            expected.push_back(oracle_line(location, fields));
            LocationRange range;
            ip2location_bin_find(&reader, f, a, &range);
            ours.push_back(oracle_line(range.location, fields));
          }
        }
      };
      Uint128 next[2] = {0, 0};
      for (const Input& in : inputs) {
        const unsigned part = in.family == Family::kIpv4 ? 0 : 1;
        if (in.start > next[part]) ask(in.family, next[part], in.start - 1, Location{});
        ask(in.family, in.start, in.end, location_of(in, fields));
        next[part] = in.end + 1;
      }
      std::string keys;
      for (const OracleField& f : kOracleFields) {
        if (fields & field_bit(f.field)) keys += (keys.empty() ? "" : ",") + std::string(f.key);
      }
      std::string input;
      for (const std::string& address : addresses) input += address + "\n";
      std::vector<std::string> found = test::node_lines(
          {IPCONV_IP2LOCATION_BIN_ORACLE_SCRIPT, oracle_package(), file.string(), keys}, input);
      for (std::string& line : found) line = normalised(line, fields);
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i], expected[i]) << addresses[i];
        EXPECT_EQ(ours[i], expected[i]) << addresses[i];
      }
    }
  }
}
#endif

// Through the commands: ipconv-build -f ip2location-bin and ipconv-check.

test::RunResult build_command(const test::TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(dir.path, IPCONV_BUILD_BINARY, args);
}

test::RunResult check_command(const test::TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(dir.path, IPCONV_CHECK_BINARY, args);
}

// A file read and written again, of the type it is, gives its bytes: every
// field its columns hold goes through the layers and back. Info tells what
// the header says.
TEST(Ip2lBinCommands, FilesRebuiltGiveTheirBytes) {
  const struct {
    int type;
    int count6;
    std::vector<std::string> args;
    const char* file_row;
  } cases[] = {
      {11, 60, {}, "  file           IPv6 (with an IPv4 part)\n"},
      {3, 0, {"--bin-type", "DB3"}, "  file           IPv4\n"},
      {26, 40, {"-f", "ip2location-bin", "--bin-type", "26"}, "  file           IPv6 (with an IPv4 part)\n"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE("DB" + std::to_string(c.type));
    // Every range with a country code: a name without one would get the
    // code the name gives on the way.
    std::vector<Input> inputs = random_inputs(static_cast<std::uint32_t>(c.type), 300, c.count6);
    for (Input& in : inputs) {
      if (location_of(in, field_bit(Field::kCountryCode)).empty()) {
        in.fields.emplace_back(Field::kCountryCode, "BR");
      }
    }
    Ip2lBinWriteOptions options;
    options.db_type = c.type;
    options.build_epoch = 1700000000;  // 2023-11-14
    Ip2lBinWritten written;
    std::string error;
    ASSERT_TRUE(ip2location_bin_write(feed(inputs), options, dir.path / "in.bin", &written, &error))
        << error;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.bin", "in.bin"});
    test::set_environment("SOURCE_DATE_EPOCH", "1700000000");
    const auto built = build_command(dir, args);
    test::set_environment("SOURCE_DATE_EPOCH", "");  // now
    ASSERT_EQ(built.exit_status, 0) << built.error;
    EXPECT_TRUE(dir.read("out.bin") == dir.read("in.bin"));
    EXPECT_EQ(built.error.find("cannot hold"), std::string::npos) << built.error;
    const auto info = check_command(dir, {"info", "out.bin"});
    ASSERT_EQ(info.exit_status, 0) << info.error;
    const std::string type_row = "  database type  DB" + std::to_string(c.type) + ", ";
    for (const std::string& row : {std::string("  format         IP2Location BIN\n"), type_row,
                                   std::string("  date           2023-11-14\n"),
                                   std::string(c.file_row)}) {
      EXPECT_NE(info.output.find(test::console_text(row)), std::string::npos)
          << row << "\n" << info.output;
    }
  }
}

// Locations of two texts give their fields, and the fields the type: the
// smallest that holds them, or the one chosen, with what it cannot hold
// told. The inputs' families give the file. Lookups answer IPv4 addresses
// in their 6to4 form from the IPv4 part, as the vendor's readers do.
TEST(Ip2lBinCommands, TypeAndFileFromTheInputs) {
  test::TempDir dir;
  const std::string table =
      "start,end,country,area\n"
      "1.0.0.0,1.0.0.255,美国,\n"
      "1.0.1.0,1.0.1.255,广东省深圳市,电信\n"
      "2001:db8::,2001:db8::ffff,日本东京都,\n";
  dir.write("t.csv", std::vector<std::uint8_t>(table.begin(), table.end()));
  const struct {
    const char* note;
    std::vector<std::string> args;
    const char* summary;
    std::vector<const char*> lookups;  // address, then answer
  } cases[] = {
      {"the default",
       {},
       ", DB4, IPv6 file, ",
       {"1.0.1.7", "1.0.1.0-1.0.1.255  \"广东省深圳市\" \"电信\"", "2002:100:107::",
        "1.0.1.0-1.0.1.255  \"广东省深圳市\" \"电信\"", "2001:db8::5",
        "2001:db8::-2001:db8::ffff  \"日本东京都\" \"\""}},
      {"IPv4 alone", {"--family", "4"}, ", DB4, IPv4 file, ", {"2001:db8::5", "(no range)"}},
      {"a type that holds less",
       {"--bin-type", "1"},
       "values DB1 has no column for, or that its columns cannot hold: region (2 ranges), city "
       "(1 range), isp (1 range)\n",
       {"1.0.1.7", "1.0.1.0-1.0.1.255  \"中国\" \"\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "t.bin", "t.csv"});
    const auto built = build_command(dir, args);
    ASSERT_EQ(built.exit_status, 0) << built.error;
    EXPECT_NE(built.error.find(test::console_text(c.summary)), std::string::npos) << built.error;
    for (std::size_t i = 0; i + 1 < c.lookups.size(); i += 2) {
      const auto lookup = check_command(dir, {"lookup", "-f", "t.bin", c.lookups[i]});
      EXPECT_NE(lookup.output.find(c.lookups[i + 1]), std::string::npos)
          << c.lookups[i] << "\n" << lookup.output << lookup.error;
    }
  }
#ifdef IPCONV_NODE_BINARY
  if (oracle_package().empty()) {
    GTEST_SKIP() << "the npm package ip2location-nodejs is not installed";
  }
  const auto built = build_command(dir, {"-o", "t.bin", "t.csv"});
  ASSERT_EQ(built.exit_status, 0) << built.error;
  const std::vector<std::string> found = test::node_lines(
      {IPCONV_IP2LOCATION_BIN_ORACLE_SCRIPT, oracle_package(), (dir.path / "t.bin").string(),
       "countryShort,countryLong,region,city,isp"},
      "1.0.0.7\n1.0.1.7\n2001:db8::5\n");
  EXPECT_EQ(found, (std::vector<std::string>{"US\t美国\t-\t-\t-", "CN\t中国\t广东省\t深圳市\t电信",
                                             "JP\t日本\t东京都\t-\t-"}));
#endif
}

// Options the writer cannot take are refused before any input is read,
// naming the option; nothing is written.
TEST(Ip2lBinCommands, OptionsRefusedByName) {
  test::TempDir dir;
  const std::string table = "start,end,country,area\n1.0.0.0,1.0.0.255,美国,\n";
  dir.write("t.csv", std::vector<std::uint8_t>(table.begin(), table.end()));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bin-type", "0"}, "ipconv-build: --bin-type 0: a database type from 1 to 26 (DB1 to DB26)\n"},
      {{"--bin-type", "27"}, "ipconv-build: --bin-type 27: a database type from 1 to 26 (DB1 to DB26)\n"},
      {{"--bin-type", "DB"}, "ipconv-build: --bin-type DB: a database type from 1 to 26 (DB1 to DB26)\n"},
      {{"--bin-type", "1x"}, "ipconv-build: --bin-type 1x: a database type from 1 to 26 (DB1 to DB26)\n"},
      {{"-f", "geoip-dat", "--bin-type", "1"}, "ipconv-build: --bin-type is for ip2location-bin output\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "t.bin", "t.csv"});
    std::string traced;
    for (const std::string& arg : args) traced += arg + " ";
    SCOPED_TRACE(traced);
    const auto run = build_command(dir, args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.error, test::console_text(c.message));
    std::error_code failed;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "t.bin", failed));
  }
}

// Damaged files are refused by name, with a reason, through the commands
// too: a file cut short, whose header no longer fits it, and rows that run
// out of order.
TEST(Ip2lBinCommands, DamagedFilesRefusedWithAReason) {
  test::TempDir dir;
  Ip2lBinWriteOptions options;
  options.build_epoch = 1700000000;
  Ip2lBinWritten written;
  std::string error;
  const std::vector<Input> inputs = random_inputs(5, 50, 0);
  std::vector<std::uint8_t> image;
  ASSERT_TRUE(ip2location_bin_build(feed(inputs), options, &image, &written, &error)) << error;
  const std::size_t rows_at = kIp2lBinHeaderSize + kIp2lBinIndexSize;
  const struct {
    const char* note;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"cut short",
       std::vector<std::uint8_t>(image.begin(), image.end() - 10),
       "d.bin: a damaged IP2Location BIN file: its header gives its size as " +
           std::to_string(image.size()) + " bytes, and it has " +
           std::to_string(image.size() - 10)},
      {"rows out of order",
       [&] {
         std::vector<std::uint8_t> bytes = image;
         store_le32(bytes.data() + rows_at, 0xFFFFFF00);  // row 0's first address
         return bytes;
       }(),
       "d.bin: damaged IP2Location BIN file: IPv4 row 1 begins before row 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    dir.write("d.bin", c.bytes);
    for (const char* command : {"info", "dump"}) {
      const auto run = check_command(dir, {command, "d.bin"});
      EXPECT_EQ(run.exit_status, 2);
      EXPECT_EQ(run.error, test::console_text("ipconv-check: " + c.message + "\n"));
    }
  }
}

}  // namespace
}  // namespace ipconv
