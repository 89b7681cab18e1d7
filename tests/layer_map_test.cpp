// Layering: the last input that covers an address gives its location.
#include "ranges/layer_map.h"

#include <random>

#include "17monipdb/location_text.h"
#include "address/address.h"
#include "qqwry/qqwry_reader.h"
#include "test_support.h"
#include "text/codepage.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeRecord;

constexpr std::uint32_t kLast = UINT32_MAX;

// Lays each list of records over the ones before and reads the result back
// as a database, gaps included.
std::vector<FakeRecord> layered(const std::vector<std::vector<FakeRecord>>& inputs,
                                std::vector<std::uint64_t>* overridden = nullptr) {
  LayerMap map;
  for (const auto& input : inputs) {
    for (const FakeRecord& r : input) {
      layer_map_add(&map, r.start, r.end, r.country, r.area, TextEncoding::kUtf8);
    }
    const std::uint64_t taken = layer_map_commit(&map).ipv4;
    if (overridden != nullptr) overridden->push_back(taken);
  }
  IpDatabasePtr db = layer_map_database(&map, TextEncoding::kUtf8);
  return test::records_of(db.get());
}

TEST(LayerMap, TheLastInputThatCoversAnAddressWins) {
  const std::vector<FakeRecord> base = {
      {0, 99, "A", "a"}, {100, 199, "B", ""}, {200, kLast, "C", ""}};
  const struct {
    const char* note;
    std::vector<std::vector<FakeRecord>> inputs;
    std::vector<FakeRecord> expected;
    std::uint64_t overridden;  // by the last input
  } cases[] = {
      {"one input alone", {base}, base, 0},
      {"an override inside one range",
       {base, {{120, 129, "X", "x"}}},
       {{0, 99, "A", "a"},
        {100, 119, "B", ""},
        {120, 129, "X", "x"},
        {130, 199, "B", ""},
        {200, kLast, "C", ""}},
       10},
      {"an override across several ranges",
       {base, {{50, 250, "X", ""}}},
       {{0, 49, "A", "a"}, {50, 250, "X", ""}, {251, kLast, "C", ""}},
       201},
      {"an override of the first and the last address",
       {base, {{0, 0, "F", ""}, {kLast, kLast, "L", ""}}},
       {{0, 0, "F", ""},
        {1, 99, "A", "a"},
        {100, 199, "B", ""},
        {200, kLast - 1, "C", ""},
        {kLast, kLast, "L", ""}},
       2},
      {"an input that covers only a few ranges leaves gaps",
       {{{10, 19, "A", ""}, {30, 39, "B", ""}}},
       {{0, 9, "", ""},
        {10, 19, "A", ""},
        {20, 29, "", ""},
        {30, 39, "B", ""},
        {40, kLast, "", ""}},
       0},
      {"overlapping records of one input: the later wins",
       {{{0, 99, "A", ""}, {50, 149, "B", ""}, {60, 69, "C", ""}, {40, 55, "D", ""}}},
       {{0, 39, "A", ""},
        {40, 55, "D", ""},
        {56, 59, "B", ""},
        {60, 69, "C", ""},
        {70, 149, "B", ""},
        {150, kLast, "", ""}},
       0},
      {"a text too long to wait among short ones keeps its place",
       {{{0, 99, "A", ""},
         {50, 149, std::string(300, 'L'), ""},
         {60, 69, "C", ""},
         {140, 159, "", "D"}}},
       {{0, 49, "A", ""},
        {50, 59, std::string(300, 'L'), ""},
        {60, 69, "C", ""},
        {70, 139, std::string(300, 'L'), ""},
        {140, 159, "", "D"},
        {160, kLast, "", ""}},
       0},
      {"records of one input out of order",
       {{{200, kLast, "C", ""}, {0, 99, "A", ""}, {100, 199, "B", ""}}},
       {{0, 99, "A", ""}, {100, 199, "B", ""}, {200, kLast, "C", ""}},
       0},
      {"an earlier record inside a later one is hidden",
       {{{10, 20, "A", ""}, {0, 99, "B", ""}}},
       {{0, 99, "B", ""}, {100, kLast, "", ""}},
       0},
      {"a layer that fills a gap overrides nothing",
       {{{0, 9, "A", ""}, {20, kLast, "B", ""}}, {{10, 19, "C", ""}}},
       {{0, 9, "A", ""}, {10, 19, "C", ""}, {20, kLast, "B", ""}},
       0},
      {"the whole space over the whole space",
       {base, {{0, kLast, "Z", ""}}},
       {{0, kLast, "Z", ""}},
       std::uint64_t{1} << 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::uint64_t> overridden;
    EXPECT_EQ(layered(c.inputs, &overridden), c.expected);
    EXPECT_EQ(overridden.back(), c.overridden);
  }
}

TEST(LayerMap, CountsUncoveredAddressesAndStoresEachLocationOnce) {
  LayerMap map;
  for (std::uint32_t i = 0; i < 100; ++i) {
    layer_map_add(&map, i * 10, i * 10 + 4, i % 2 ? "A" : "B", "x", TextEncoding::kUtf8);
  }
  layer_map_commit(&map);
  EXPECT_EQ(layer_map_uncovered(&map).ipv4, (std::uint64_t{1} << 32) - 500);
  EXPECT_EQ(map.locations.size(), 3u);  // the empty one, (A, x), (B, x)
}

// A reader may number its texts (equal numbers, equal texts): the map then
// finds a repeated location by its number. Numbers mean other texts in
// another input, and more numbers than the map remembers at once come and
// go; the result is the one without numbers.
TEST(LayerMap, TextNumbersOfEachInputFindTheirOwnTexts) {
  const auto lay_out = [](bool keyed) {
    LayerMap map;
    for (int input = 0; input < 2; ++input) {
      for (std::uint32_t i = 0; i < 6000; ++i) {
        // More keys than the map remembers in the first input, fewer in the second.
        const std::uint32_t key = (i * 7919) % (input == 0 ? 3000 : 300);
        const std::string country =
            std::string(1, static_cast<char>('A' + input)) + std::to_string(key);
        IpRecord record{};
        record.start = input * 30000 + i * 10;
        record.end = record.start + 9;
        record.country = country.c_str();
        record.area = key % 2 ? "odd" : "";
        if (keyed) record.text_key = key;
        layer_map_add_record(&map, record, TextEncoding::kUtf8);
      }
      layer_map_commit(&map);
    }
    IpDatabasePtr db = layer_map_database(&map, TextEncoding::kUtf8);
    return test::records_of(db.get());
  };
  const std::vector<FakeRecord> plain = lay_out(false);
  ASSERT_GT(plain.size(), 6000u);
  EXPECT_EQ(lay_out(true), plain);
}

// A long text of a key seen before is not read again, however many records
// name the key, of either family, and however many other keys came between
// (more than the map holds at once): a record of a key seen before finds
// its location by the key alone. Shown here by a second round of records
// whose texts say otherwise: the key's first texts stay.
TEST(LayerMap, LongTextsOfAKeySeenBeforeAreNotReadAgain) {
  const std::string padding(300, '.');
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    SCOPED_TRACE(family == Family::kIpv4 ? "IPv4" : "IPv6");
    LayerMap map;
    layer_map_expect(&map, 0);  // the smallest cache of keys
    std::vector<std::string> texts;
    for (std::uint32_t key = 0; key < 4000; ++key) texts.push_back(std::to_string(key) + padding);
    const std::string unread = "not read" + padding;
    for (int round = 0; round < 2; ++round) {
      for (std::uint32_t key = 0; key < 4000; ++key) {
        IpRecord record{};
        const Uint128 start = Uint128{round * 4000 + key} << (family == Family::kIpv4 ? 8 : 100);
        set_record_range(&record, family, start, start + 255);
        record.country = round == 0 ? texts[key].c_str() : unread.c_str();
        record.area = "";
        record.text_key = key;
        layer_map_add_record(&map, record, TextEncoding::kUtf8);
      }
    }
    layer_map_commit(&map);
    for (const std::uint32_t key : {0u, 1234u, 3999u}) {
      IpRecord found{};
      Location fields;
      const Uint128 second = Uint128{4000 + key} << (family == Family::kIpv4 ? 8 : 100);
      ASSERT_TRUE(layer_map_find(&map, family, second, &found, &fields));
      EXPECT_EQ(std::string(found.country), texts[key]);
    }
  }
}

// Texts are converted once per location to the output's character set: a
// GBK text to UTF-8 and back; a UTF-8 text to GBK by the converter's rules.
TEST(LayerMap, ConvertsTextsToTheOutputsCharacterSet) {
  LayerMap map;
  layer_map_add(&map, 0, 9, "\xD6\xD0\xB9\xFA", "", TextEncoding::kGbk);  // 中国 in GBK
  layer_map_add(&map, 10, 19, "中国", "\x02Z\U0001F600", TextEncoding::kUtf8);
  layer_map_commit(&map);
  IpDatabasePtr gbk = layer_map_database(&map, TextEncoding::kGbk);
  const auto as_gbk = test::records_of(gbk.get());
  EXPECT_EQ(as_gbk[0].country, "\xD6\xD0\xB9\xFA");
  EXPECT_EQ(as_gbk[1].country, "\xD6\xD0\xB9\xFA");
  EXPECT_EQ(as_gbk[1].area, "?Z?");  // a leading 0x02 and a character GBK lacks
  IpDatabasePtr utf8 = layer_map_database(&map, TextEncoding::kUtf8);
  const auto as_utf8 = test::records_of(utf8.get());
  EXPECT_EQ(as_utf8[0].country, "中国");
  EXPECT_EQ(as_utf8[1].area, "\x02Z\U0001F600");
}

Uint128 v6(const char* text) {
  Uint128 address = 0;
  EXPECT_TRUE(parse_ipv6(text, &address)) << text;
  return address;
}

// IPv6 is laid out beside IPv4 by the same rules; what lies inside
// ::ffff:0:0/96 is IPv4, and a wider range says nothing of IPv4.
TEST(LayerMap, LaysOutIpv6BesideIpv4) {
  LayerMap map;
  layer_map_add(&map, 0, 9, "A", "", TextEncoding::kUtf8);
  layer_map_add6(&map, v6("2001:db8::"), v6("2001:db8::ffff"), "B", "b", TextEncoding::kUtf8);
  layer_map_add6(&map, v6("::ffff:0.0.0.10"), v6("::ffff:0.0.0.19"), "C", "", TextEncoding::kUtf8);
  layer_map_add6(&map, v6("::"), v6("::1:0:0:0"), "R", "", TextEncoding::kUtf8);  // over the block
  FamilyFigures taken = layer_map_commit(&map);
  EXPECT_EQ(taken.ipv4, 0u);
  layer_map_add6(&map, v6("2001:db8::8000"), v6("2001:db8::1:ffff"), "D", "", TextEncoding::kUtf8);
  layer_map_add6(&map, v6("2001:db8::"), v6("2001:db8::ff"), "B", "b", TextEncoding::kUtf8);
  taken = layer_map_commit(&map);
  EXPECT_EQ(taken.ipv4, 0u);
  EXPECT_TRUE(taken.ipv6 == 0x8000 + 0x100) << decimal_text(taken.ipv6);

  const FamilyChoice both;
  IpDatabasePtr db = layer_map_database(&map, TextEncoding::kUtf8, nullptr, both);
  std::vector<std::string> lines;
  for (const auto& range : test::ranges_of(db.get())) lines.push_back(test::range_line(range));
  const std::vector<std::string> expected = {
      "0.0.0.0-0.0.0.9 A|",
      "0.0.0.10-0.0.0.19 C|",
      "0.0.0.20-255.255.255.255 |",
      "::-::fffe:ffff:ffff R|",
      "::ffff:0.0.0.0-::ffff:255.255.255.255 |",  // the wider range leaves IPv4 alone
      "::1:0:0:0-::1:0:0:0 R|",
      "::1:0:0:1-2001:db7:ffff:ffff:ffff:ffff:ffff:ffff |",
      "2001:db8::-2001:db8::7fff B|b",  // neighbours of one location are one range
      "2001:db8::8000-2001:db8::1:ffff D|",
      "2001:db8::2:0-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff |",
  };
  EXPECT_EQ(lines, expected);
  const FamilyFigures uncovered = layer_map_uncovered(&map);
  EXPECT_EQ(uncovered.ipv4, (std::uint64_t{1} << 32) - 20);
  // 2^128 less R's ::ffff:0:0 + 1 addresses and the 0x20000 of B and D.
  EXPECT_TRUE(uncovered.ipv6 == kUint128Max - kIpv4MappedFirst - 0x20000)
      << decimal_text(uncovered.ipv6);

  // One family alone.
  IpDatabasePtr only6 = layer_map_database(&map, TextEncoding::kUtf8, nullptr, {false, true});
  EXPECT_EQ(test::ranges_of(only6.get()).front().family, Family::kIpv6);
  IpDatabasePtr only4 = layer_map_database(&map, TextEncoding::kUtf8, nullptr, {true, false});
  EXPECT_EQ(test::ranges_of(only4.get()).back().family, Family::kIpv4);
}

TEST(LayerMap, CountsWholeFamiliesTakenOver) {
  LayerMap map;
  for (int layer = 0; layer < 2; ++layer) {
    layer_map_add(&map, 0, UINT32_MAX, "A", "", TextEncoding::kUtf8);
    layer_map_add6(&map, 0, kUint128Max, "B", "", TextEncoding::kUtf8);
    const FamilyFigures taken = layer_map_commit(&map);
    EXPECT_EQ(taken.ipv4, layer == 0 ? 0 : std::uint64_t{1} << 32);
    // All 2^128 addresses less those of ::ffff:0:0/96; the count stops at
    // 2^128 - 1 when it would pass it.
    EXPECT_TRUE(taken.ipv6 == (layer == 0 ? 0 : kUint128Max - UINT32_MAX))
        << decimal_text(taken.ipv6);
  }
}

// Texts that become the same in code page 936 ('?' for what it cannot
// hold) are one location in a qqwry.dat; every other location keeps its
// own text, wherever it lies after those. Random layers of random ranges
// over a small stretch of addresses, each address checked against a plain
// model of the layering.
// A view of fields gives each location its fields and the code of a
// country's name where it has none; what a writer cannot hold, and the
// countries whose name gives no code, are counted over the locations it
// hands out, not over one whose every address a later input took over.
TEST(LayerMap, AViewOfFieldsCountsWhatItHandsOut) {
  using Fields = std::vector<std::pair<Field, std::string_view>>;
  LayerMap map;
  const auto add = [&map](std::uint32_t start, const Fields& fields) {
    Location location;
    for (const auto& [field, text] : fields) location[field] = text;
    std::string text;
    location_fields_text(location, &text);
    layer_map_add(&map, start, start + 255, "", "", TextEncoding::kUtf8, text);
  };
  add(0x01000000, {{Field::kCountry, "中国"}, {Field::kCountryCode, "CN"},
                   {Field::kRegion, "广东"}, {Field::kPostalCode, "518000"}});
  add(0x01000100, {{Field::kCountry, "某国"}, {Field::kIsp, "电信"}});  // no code to find
  add(0x02000000, {{Field::kCountry, "美国"}, {Field::kCountryCode, "US"}, {Field::kAsn, "15169"}});
  add(0x03000000, {{Field::kCountry, "法国"}});
  layer_map_commit(&map);
  add(0x02000000, {{Field::kCountry, "日本"}, {Field::kCountryCode, "JP"}});
  layer_map_commit(&map);

  IpDatabasePtr view =
      layer_map_database(&map, TextEncoding::kUtf8, nullptr, {}, LocationForm::kFields);
  const ViewFields counts = layer_view_fields(
      view.get(),
      field_bit(Field::kCountry) | field_bit(Field::kCountryCode) | field_bit(Field::kRegion));
  std::vector<std::string> lines;
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(view.get(), &record, i); ++i) {
    if (record.location == nullptr || record.location->empty()) continue;
    std::string line = record_range_text(record);
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if (record.location->text[f].empty()) continue;
      line += " " + std::string(kFieldNames[f]) + "=" + std::string(record.location->text[f]);
    }
    lines.push_back(line);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "1.0.0.0-1.0.0.255 country=中国 country_code=CN region=广东 postal_code=518000",
                "1.0.1.0-1.0.1.255 country=某国 isp=电信",
                "2.0.0.0-2.0.0.255 country=日本 country_code=JP",
                "3.0.0.0-3.0.0.255 country=法国 country_code=FR",
            }));
  EXPECT_EQ(counts.with_unheld, 2u);  // the postal code, the ISP; not the ASN taken over
  EXPECT_EQ(counts.unheld, field_bit(Field::kPostalCode) | field_bit(Field::kIsp));
  EXPECT_EQ(counts.country_without_code, 1u);
}

TEST(LayerMap, EveryAddressReadsItsOwnTextsWhenTextsCollideInCodePage936) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"莫桑比克", "YES_Mo?ambique"},
      {"莫桑比克", "YES_Moçambique"},
      {"TEST", "override"},
      {"Å", "ü"},
      {"?", "?"},
      {"A", ""},
      {"", "only area"},
      {"\x01", "x"},
      {"?", "x"},
  };
  constexpr std::uint32_t kAddresses = 512;
  std::minstd_rand random(32);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    LayerMap map;
    std::vector<int> model(kAddresses, -1);  // the texts each address should get
    const int layers = 1 + static_cast<int>(random() % 4);
    for (int layer = 0; layer < layers; ++layer) {
      const int rows = 1 + static_cast<int>(random() % 12);
      for (int row = 0; row < rows; ++row) {
        const std::uint32_t start = random() % kAddresses;
        const std::uint32_t end = std::min<std::uint32_t>(kAddresses - 1, start + random() % 64);
        const int t = static_cast<int>(random() % texts.size());
        layer_map_add(&map, start, end, texts[t].first, texts[t].second, TextEncoding::kUtf8);
        for (std::uint32_t a = start; a <= end; ++a) model[a] = t;
      }
      layer_map_commit(&map);
    }
    layer_map_inputs_done(&map);
    IpDatabasePtr view = layer_map_database(&map, TextEncoding::kGbk);
    const std::vector<std::uint8_t> image = test::output_file_of(view.get());
    IpDatabasePtr written = qqwry_reader_new(image.data(), image.size());
    ASSERT_TRUE(qqwry_reader_open(written.get()));
    for (std::uint32_t a = 0; a < kAddresses; ++a) {
      IpRecord record{};
      ASSERT_TRUE(qqwry_reader_find(written.get(), &record, a)) << a;
      std::string country, area;
      if (model[a] >= 0) {
        country = utf8_to_cp936(texts[model[a]].first);
        area = utf8_to_cp936(texts[model[a]].second);
        mask_leading_mode_byte(country.data());
        mask_leading_mode_byte(area.data());
      }
      ASSERT_EQ(record.country, country) << "address " << a;
      ASSERT_EQ(record.area, area) << "address " << a;
    }
  }
}

}  // namespace
}  // namespace ipconv
