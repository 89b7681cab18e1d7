// MaxMind DB files checked against libmaxminddb, an independent reader: what
// our writer writes answers its lookups with the ranges' locations, in the
// plain, the "::" and the "::ffff:" form of every address; and our reader
// takes from the maker's City database what libmaxminddb finds there.
#include <maxminddb.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "address/address.h"
#include "czdb_test_writer.h"
#include "formats/database_file.h"
#include "mmdb/mmdb_writer.h"
#include "ranges/layer_map.h"
#include "ranges/range_list.h"
#include "sample_database.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeRecord;

// An opened database of libmaxminddb's, closed with the test.
struct Oracle {
  MMDB_s db{};
  bool opened = false;
  explicit Oracle(const std::string& path) {
    opened = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db) == MMDB_SUCCESS;
  }
  ~Oracle() {
    if (opened) MMDB_close(&db);
  }

  // The string at the path under the entry of `address`; `*found` false
  // when the address has no data, "-" when the path is missing.
  std::string lookup(const std::string& address, const std::vector<const char*>& path,
                     bool* found) {
    int gai_error = 0;
    int mmdb_error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_string(&db, address.c_str(), &gai_error, &mmdb_error);
    EXPECT_EQ(gai_error, 0) << address;
    EXPECT_EQ(mmdb_error, MMDB_SUCCESS) << address;
    *found = result.found_entry;
    if (!result.found_entry) return "";
    std::vector<const char*> terminated = path;
    terminated.push_back(nullptr);
    MMDB_entry_data_s data;
    if (MMDB_aget_value(&result.entry, &data, terminated.data()) != MMDB_SUCCESS ||
        !data.has_data) {
      return "-";
    }
    EXPECT_EQ(data.type, MMDB_DATA_TYPE_UTF8_STRING) << address;
    return std::string(data.utf8_string, data.data_size);
  }

  // That `address` has no data where the range has the empty location,
  // else the range's {"country", "area"}.
  void expect_range(const std::string& address, const std::string& country,
                    const std::string& area) {
    bool found;
    const std::string found_country = lookup(address, {"country"}, &found);
    const bool empty = country.empty() && area.empty();
    ASSERT_EQ(found, !empty);
    if (empty) return;
    ASSERT_EQ(found_country, country);
    ASSERT_EQ(lookup(address, {"area"}, &found), area);
  }
};

std::vector<FakeRecord> merged_utf8(IpDatabase* input, TextEncoding encoding) {
  LayerMap map;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(input, &r, i); ++i) {
    layer_map_add(&map, r.start, r.end, r.country, r.area, encoding);
  }
  layer_map_commit(&map);
  IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8);
  IpDatabasePtr list = build_range_list(view.get());
  return test::records_of(list.get());
}

void write_mmdb(const std::vector<FakeRecord>& ranges, const std::filesystem::path& path) {
  test::FakeDatabase db(ranges);
  std::string error;
  MmdbWriteOptions options;
  options.build_epoch = 1765584000;  // libmaxminddb refuses a build_epoch of 0
  MmdbWritten written;
  ASSERT_TRUE(mmdb_write(db.get(), options, path, &written, &error)) << error;
}

// `db` written to `path` with 2002::/16 aliased too.
MmdbWritten write_aliased(IpDatabase* db, const std::filesystem::path& path) {
  MmdbWriteOptions options;
  options.build_epoch = 1765584000;
  options.alias_6to4 = true;
  MmdbWritten written;
  std::string error;
  EXPECT_TRUE(mmdb_write(db, options, path, &written, &error)) << error;
  return written;
}

// Every range's first, last and one inner address, in the three forms.
void expect_oracle_agrees(const std::vector<FakeRecord>& ranges,
                          const std::filesystem::path& path) {
  Oracle oracle(path.string());
  ASSERT_TRUE(oracle.opened);
  EXPECT_EQ(oracle.db.metadata.ip_version, 6);
  std::minstd_rand random(5);
  for (const FakeRecord& range : ranges) {
    const std::uint64_t span = std::uint64_t{range.end} - range.start;
    const std::uint32_t inner = range.start + static_cast<std::uint32_t>(random() % (span + 1));
    for (const std::uint32_t address : {range.start, inner, range.end}) {
      for (const char* form : {"", "::", "::ffff:"}) {
        const std::string text = form + dotted_address(address);
        SCOPED_TRACE(text);
        oracle.expect_range(text, range.country, range.area);
      }
    }
  }
}

TEST(MmdbOracle, TheSampleDatabaseAnswersEveryLookup) {
  test::OpenedSource source(make_sample_database(4000, 9));
  ASSERT_TRUE(source.opened);
  const auto ranges = merged_utf8(source.db.get(), TextEncoding::kGbk);
  test::TempDir dir;
  write_mmdb(ranges, dir.path / "sample.mmdb");
  expect_oracle_agrees(ranges, dir.path / "sample.mmdb");
}

TEST(MmdbOracle, GeneratedRangesWithGapsAnswerEveryLookup) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::minstd_rand random(seed);
    test::FakeDatabase input({});
    for (int i = 0; i < 300; ++i) {
      const std::uint32_t start = static_cast<std::uint32_t>(random()) * 2;
      const std::uint32_t length = static_cast<std::uint32_t>(random() % 100000);
      const std::uint32_t end = start > UINT32_MAX - length ? UINT32_MAX : start + length;
      const int kind = static_cast<int>(random() % 5);
      input.records.push_back({start, end, kind == 0 ? "" : "C" + std::to_string(kind),
                               kind == 1 ? "" : "a" + std::to_string(random() % 7)});
    }
    const auto ranges = merged_utf8(input.get(), TextEncoding::kUtf8);
    test::TempDir dir;
    write_mmdb(ranges, dir.path / "generated.mmdb");
    expect_oracle_agrees(ranges, dir.path / "generated.mmdb");
  }
}

// Both families from one table with gaps, written and looked up: every
// range's first, inner and last address, IPv4 in its three forms and, with
// the 6to4 alias, under 2002::/16 too, unless IPv6 data is there.
TEST(MmdbOracle, BothFamiliesAnswerEveryLookup) {
  for (const bool data_in_6to4 : {false, true}) {
    SCOPED_TRACE(data_in_6to4 ? "IPv6 data in 2002::/16" : "2002::/16 free");
    std::minstd_rand random(data_in_6to4 ? 11 : 12);
    const auto random128 = [&random] {
      Uint128 v = 0;
      for (int i = 0; i < 8; ++i) v = v << 16 | (random() & 0xFFFF);
      return v;
    };
    LayerMap map;
    for (int i = 0; i < 200; ++i) {
      const std::uint32_t start = static_cast<std::uint32_t>(random()) * 2;
      const std::uint32_t length = static_cast<std::uint32_t>(random() % 100000);
      layer_map_add(&map, start, start > UINT32_MAX - length ? UINT32_MAX : start + length,
                    "C" + std::to_string(i % 9), "a" + std::to_string(i % 4), TextEncoding::kUtf8);
    }
    // IPv6 under a few prefixes, at /64 bounds and off them.
    const Uint128 prefixes[] = {Uint128{0x20010db8} << 96, Uint128{0x2400} << 112, Uint128{1} << 48,
                                Uint128{0x2002} << 112};
    for (int i = 0; i < 300; ++i) {
      const int which = i % (data_in_6to4 ? 4 : 3);
      const Uint128 start = prefixes[which] | (random128() >> 40);
      const Uint128 end = start + (random128() >> (60 + i % 40));
      layer_map_add6(&map, start, end, "V" + std::to_string(i % 7), i % 3 ? "b" : "",
                     TextEncoding::kUtf8);
    }
    layer_map_commit(&map);
    IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8);
    const std::vector<test::FamilyRange> ranges = test::ranges_of(view.get());
    view = layer_map_database(&map, TextEncoding::kUtf8);
    test::TempDir dir;
    const auto path = dir.path / "both.mmdb";
    const MmdbWritten written = write_aliased(view.get(), path);
    EXPECT_EQ(written.alias_6to4_left_out, data_in_6to4);
    EXPECT_FALSE(written.mapped_alias_left_out);

    Oracle oracle(path.string());
    ASSERT_TRUE(oracle.opened);
    for (const test::FamilyRange& range : ranges) {
      const Uint128 inner = range.start + random128() % (range.end - range.start + 1);
      for (const Uint128 address : {range.start, inner, range.end}) {
        std::vector<std::string> forms;
        if (range.family == Family::kIpv6) {
          forms.push_back(address_text(Family::kIpv6, address));
        } else {
          const std::string dotted = address_text(Family::kIpv4, address);
          forms = {dotted, "::" + dotted, "::ffff:" + dotted};
          if (!data_in_6to4) {
            forms.push_back(address_text(Family::kIpv6, Uint128{0x2002} << 112 | address << 80));
          }
        }
        for (const std::string& text : forms) {
          SCOPED_TRACE(text + " in " + test::range_line(range));
          oracle.expect_range(text, range.country, range.area);
        }
      }
    }
  }
}

// Data of the IPv6 tree's special prefixes, as a database other than the
// layer map may give them: inside ::/96, where the IPv4 part lies, it is
// left out and counted; an alias's own prefix with data keeps its data and
// loses the alias.
TEST(MmdbOracle, DataOfTheIpv4PartsPrefixesIsCutOrWinsOverTheAlias) {
  const Uint128 mapped = kIpv4MappedFirst;
  const Uint128 six_to_four = Uint128{0x2002} << 112;
  const Uint128 last = ~Uint128{0};
  const std::vector<test::FamilyRange> ranges = {
      {Family::kIpv4, 0, UINT32_MAX, "A", ""},
      {Family::kIpv6, 0, (Uint128{1} << 40) - 1, "Z", ""},  // ::/88, ::/96 inside
      {Family::kIpv6, Uint128{1} << 40, mapped - 1, "", ""},
      {Family::kIpv6, mapped, mapped | UINT32_MAX, "M", ""},
      {Family::kIpv6, (mapped | UINT32_MAX) + 1, six_to_four - 1, "", ""},
      {Family::kIpv6, six_to_four, six_to_four | ((Uint128{1} << 112) - 1), "S", ""},
      {Family::kIpv6, (six_to_four | ((Uint128{1} << 112) - 1)) + 1, last, "", ""},
  };
  struct Ranges {
    static bool get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
      const auto& list = *static_cast<const std::vector<test::FamilyRange>*>(db->priv);
      if (position >= list.size()) return false;
      const test::FamilyRange& range = list[position];
      set_record_range(record, range.family, range.start, range.end);
      record->country = range.country.c_str();
      record->area = range.area.c_str();
      return true;
    }
  };
  const IpDatabaseOps ops = {
      .open = nullptr, .get = Ranges::get, .find = nullptr, .close = nullptr, .find6 = nullptr};
  IpDatabasePtr db = ip_database_new(nullptr, 0, &ops);
  db->count = static_cast<std::uint32_t>(ranges.size());
  db->priv = const_cast<std::vector<test::FamilyRange>*>(&ranges);

  test::TempDir dir;
  const auto path = dir.path / "special.mmdb";
  const MmdbWritten written = write_aliased(db.get(), path);
  EXPECT_EQ(written.ipv6_in_ipv4_part, Uint128{1} << 32);
  EXPECT_TRUE(written.mapped_alias_left_out);
  EXPECT_TRUE(written.alias_6to4_left_out);
  EXPECT_EQ(written.ranges, 4u);  // the IPv4 one and the three IPv6 ones with data

  Oracle oracle(path.string());
  ASSERT_TRUE(oracle.opened);
  const struct {
    const char* address;
    const char* country;
  } lookups[] = {
      {"1.2.3.4", "A"},        {"::1.2.3.4", "A"},       {"::1:0:0", "Z"},
      {"::ff:ffff:ffff", "Z"}, {"::100:0:0", ""},        {"::ffff:1.2.3.4", "M"},
      {"2002::1", "S"},        {"2002:ffff::ffff", "S"}, {"2003::", ""},
  };
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.address);
    oracle.expect_range(lookup.address, lookup.country, "");
  }
}

TEST(MmdbOracle, OurReaderTakesFromTheCityDatabaseWhatLibmaxminddbFinds) {
  const std::string path = test::test_data_path("mmdb/GeoLite2-City-Test.mmdb");
  ReadOptions options;
  options.values.set("--country", "country.names.en");
  options.values.set("--area", "city.names.en");
  DatabaseFile file;
  std::string error;
  ASSERT_TRUE(database_file_open(path, options, &file, &error)) << error;
  Oracle oracle(path);
  ASSERT_TRUE(oracle.opened);
  IpRecord r{};
  int with_data = 0;
  int ipv6 = 0;
  while (database_file_get(&file, &r, &error)) {
    ipv6 += r.ipv6;
    for (const Uint128 address : {record_start(r), record_end(r)}) {
      const std::string text = address_text(record_family(r), address);
      SCOPED_TRACE(text);
      bool found;
      std::string country = oracle.lookup(text, {"country", "names", "en"}, &found);
      std::string city = oracle.lookup(text, {"city", "names", "en"}, &found);
      if (country == "-") country.clear();
      if (city == "-") city.clear();
      EXPECT_EQ(r.country, country);
      EXPECT_EQ(r.area, city);
      with_data += found;
    }
  }
  EXPECT_EQ(error, "");
  EXPECT_GT(with_data, 0);
  EXPECT_GT(ipv6, 0);  // the file's IPv6 networks are read too
}

// A MaxMind DB written from two CZDB files, one of each family: its
// lookups answer every range with the place and area of the CZDB, and
// nothing between.
TEST(MmdbOracle, WrittenFromCzdbFilesOfBothFamilies) {
  std::minstd_rand random(5);
  const char* places[] = {"中国–广东–深圳", "中国–香港", "日本", "美国–加利福尼亚州–洛杉矶"};
  const char* texts[] = {"电信", "", "阿里云", "联通/鹏博士宽带"};
  test::TempDir dir;
  struct Expected {
    Family family;
    Uint128 start;
    Uint128 end;
    std::string place;
    std::string area;
  };
  std::vector<Expected> expected;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    test::CzdbLayout layout;
    layout.family = family;
    const unsigned shift = family == Family::kIpv4 ? 8 : 100;
    for (std::uint32_t i = 1; i <= 200; ++i) {
      const Uint128 start = Uint128{i} << (shift + 8);
      const Uint128 end = start + (Uint128{random() % 255 + 1} << shift) - 1;
      const char* place = places[random() % std::size(places)];
      const char* text = texts[random() % std::size(texts)];
      layout.rows.push_back({start, end, {place}, text});
      expected.push_back({family, start, end, place, text});
    }
    dir.write(family == Family::kIpv4 ? "v4.czdb" : "v6.czdb", test::czdb_test_file(layout).bytes);
  }
  dir.write("key.txt",
            std::vector<std::uint8_t>(test::kCzdbTestKey.begin(), test::kCzdbTestKey.end()));
  const test::RunResult built =
      test::run_program(dir.path, IPCONV_BUILD_BINARY,
                        {"--mmdb-schema", "flat", "-o", "both.mmdb", "--key-file", "key.txt",
                         "v4.czdb", "v6.czdb"});
  ASSERT_EQ(built.exit_status, 0) << built.error;
  Oracle oracle((dir.path / "both.mmdb").string());
  ASSERT_TRUE(oracle.opened);
  for (const Expected& e : expected) {
    const Uint128 inner = e.start + Uint128{random()} % (e.end - e.start + 1);
    for (const Uint128 address : {e.start, inner, e.end}) {
      const std::string text = address_text(e.family, address);
      SCOPED_TRACE(text);
      oracle.expect_range(text, e.place, e.area);
    }
    oracle.expect_range(address_text(e.family, e.end + 1), "", "");  // the gap after it
  }
}

// Everything libmaxminddb finds under `address`, dumped as it dumps it;
// "" where there is no data.
std::string full_data(MMDB_s* db, const std::string& address) {
  int gai_error = 0;
  int mmdb_error = 0;
  MMDB_lookup_result_s result = MMDB_lookup_string(db, address.c_str(), &gai_error, &mmdb_error);
  EXPECT_EQ(mmdb_error, MMDB_SUCCESS) << address;
  if (!result.found_entry) return "";
  MMDB_entry_data_list_s* list = nullptr;
  EXPECT_EQ(MMDB_get_entry_data_list(&result.entry, &list), MMDB_SUCCESS) << address;
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  MMDB_dump_entry_data_list(out, list, 0);
  std::fclose(out);
  MMDB_free_entry_data_list(list);
  std::string dumped(text, size);
  std::free(text);
  return dumped;
}

// The string at `path` in the metadata's or an entry's data; "-" for none.
std::string string_at(MMDB_entry_s* entry, std::vector<const char*> path) {
  path.push_back(nullptr);
  MMDB_entry_data_s data;
  if (MMDB_aget_value(entry, &data, path.data()) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING) {
    return "-";
  }
  return std::string(data.utf8_string, data.data_size);
}

// Fields from two texts go into the GeoIP2 schema, the names under the
// language of their texts (or the one chosen); database_type says City or
// Country as GeoIP2 readers expect; the flat schema writes the two texts.
TEST(MmdbOracle, FieldsWrittenInTheGeoip2Schema) {
  test::TempDir dir;
  test::set_environment("SOURCE_DATE_EPOCH", "1765584000");
  const std::string city = "network,country,area\n1.0.0.0/24,广东省深圳市,电信\n"
                           "1.0.1.0/24,美国,\n2001:db8::/32,日本东京都,\n";
  const std::string country = "network,country,area\n1.0.1.0/24,美国,\n";
  dir.write("city.csv", std::vector<std::uint8_t>(city.begin(), city.end()));
  dir.write("country.csv", std::vector<std::uint8_t>(country.begin(), country.end()));
  const struct {
    std::vector<std::string> args;
    const char* database_type;
    const char* languages;  // the metadata's, apart by spaces
    // At 1.0.0.7: these paths' strings, "-" where there is none.
    std::vector<std::pair<std::vector<const char*>, const char*>> found;
  } cases[] = {
      {{"-o", "zh.mmdb", "city.csv"},
       "ipconv-City",
       "zh-CN",
       {{{"country", "iso_code"}, "CN"},
        {{"country", "names", "zh-CN"}, "中国"},
        {{"subdivisions", "0", "iso_code"}, "GD"},
        {{"subdivisions", "0", "names", "zh-CN"}, "广东省"},
        {{"city", "names", "zh-CN"}, "深圳市"},
        {{"isp"}, "电信"},
        {{"country", "names", "en"}, "-"},
        {{"area"}, "-"}}},
      {{"-o", "en.mmdb", "--language", "en", "city.csv"},
       "ipconv-City",
       "en",
       {{{"country", "names", "en"}, "中国"}, {{"city", "names", "en"}, "深圳市"}}},
      {{"-o", "country.mmdb", "country.csv"}, "ipconv-Country", "zh-CN", {}},
      {{"-o", "typed.mmdb", "--database-type", "Mine-City", "country.csv"}, "Mine-City", "zh-CN", {}},
      {{"-o", "flat.mmdb", "--mmdb-schema", "flat", "city.csv"},
       "ipconv",
       "",
       {{{"country"}, "广东省深圳市"}, {{"area"}, "电信"}, {{"country", "iso_code"}, "-"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const test::RunResult built = test::run_program(dir.path, IPCONV_BUILD_BINARY, c.args);
    ASSERT_EQ(built.exit_status, 0) << built.error;
    Oracle oracle((dir.path / c.args[1]).string());
    ASSERT_TRUE(oracle.opened);
    EXPECT_STREQ(oracle.db.metadata.database_type, c.database_type);
    std::string languages;
    for (std::size_t i = 0; i < oracle.db.metadata.languages.count; ++i) {
      languages += (i == 0 ? "" : " ") + std::string(oracle.db.metadata.languages.names[i]);
    }
    EXPECT_EQ(languages, c.languages);
    int gai_error = 0;
    int mmdb_error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_string(&oracle.db, "1.0.1.7", &gai_error, &mmdb_error);
    ASSERT_TRUE(result.found_entry);  // in every file
    result = MMDB_lookup_string(&oracle.db, "1.0.0.7", &gai_error, &mmdb_error);
    if (c.found.empty()) continue;
    ASSERT_TRUE(result.found_entry);
    for (const auto& [path, expected] : c.found) {
      EXPECT_EQ(string_at(&result.entry, path), expected) << path.front();
    }
  }
  // What the schema cannot hold is said: the texts that did not split.
  const test::RunResult built =
      test::run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "x.mmdb", "city.csv"});
  EXPECT_NE(built.error.find("3 locations with fields that MaxMind DB cannot hold: place, area"),
            std::string::npos)
      << built.error;
}

// Ranges of one's own laid over a published City database: every address
// the layer above leaves alone answers with the whole data it had (every
// language, geoname ids, accuracy radius, registered country), and the
// addresses it covers with its fields.
TEST(MmdbOracle, RecordsOfAMaxMindDbInputGoThroughWhole) {
  test::TempDir dir;
  const std::string mine = "network,country,area\n81.2.69.160/28,广东省深圳市,电信\n"
                           "2001:218::/33,北京市,联通\n";
  dir.write("mine.csv", std::vector<std::uint8_t>(mine.begin(), mine.end()));
  for (const char* name : {"GeoLite2-City-Test.mmdb", "GeoIP2-City-Test.mmdb"}) {
    SCOPED_TRACE(name);
    const std::string source = test::test_data_path(std::string("mmdb/") + name);
    const test::RunResult built = test::run_program(dir.path, IPCONV_BUILD_BINARY,
                                                    {"-o", "over.mmdb", source, "mine.csv"});
    ASSERT_EQ(built.exit_status, 0) << built.error;
    Oracle original(source);
    Oracle over((dir.path / "over.mmdb").string());
    ASSERT_TRUE(original.opened && over.opened);
    DatabaseFile file;
    std::string error;
    ASSERT_TRUE(database_file_open(source, {}, &file, &error)) << error;
    IpRecord r{};
    std::minstd_rand random(7);
    int compared = 0;
    while (database_file_get(&file, &r, &error)) {
      if (!file.db->has_data) continue;
      const Uint128 start = record_start(r);
      const Uint128 inner = start + Uint128{random()} % (record_end(r) - start + 1);
      for (const Uint128 address : {start, inner, record_end(r)}) {
        const std::string text = address_text(record_family(r), address);
        SCOPED_TRACE(text);
        const bool mine4 = !r.ipv6 && address >= 0x510245A0 && address <= 0x510245AF;
        const bool mine6 = r.ipv6 && (address >> 95) == ((Uint128{0x20010218} << 1));
        if (mine4 || mine6) {
          bool found;
          EXPECT_EQ(over.lookup(text, {"country", "iso_code"}, &found), "CN");
          EXPECT_EQ(over.lookup(text, {"isp"}, &found), mine4 ? "电信" : "联通");
          continue;
        }
        EXPECT_EQ(full_data(&over.db, text), full_data(&original.db, text));
        ++compared;
      }
    }
    EXPECT_EQ(error, "");
    EXPECT_GT(compared, 300);
  }
}

}  // namespace
}  // namespace ipconv
