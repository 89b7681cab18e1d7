// Files made to break the readers and the writers: sizes that wrap, values
// shared by many records, texts a format cannot carry, tables that look like
// binary files, endless lines.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "csv/csv_reader.h"
#include "formats/database_file.h"
#include "formats/format_list.h"
#include "ipdb/ipdb_writer.h"
#include "mmdb/mmdb_data.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb/mmdb_writer.h"
#include "ranges/layer_map.h"
#include "test_support.h"
#include "xdb/xdb_writer.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeRecord;
using test::run_program;
using test::TempDir;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// MaxMind DB fields, written by hand so that a test can say anything a
// hostile file can.
void put_be(std::vector<std::uint8_t>* out, std::uint64_t value, int bytes) {
  for (int i = bytes; i-- > 0;) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_control(std::vector<std::uint8_t>* out, std::uint8_t type, std::uint32_t size) {
  const std::uint8_t high = type <= 7 ? static_cast<std::uint8_t>(type << 5) : 0;
  const auto with_size = [&](std::uint8_t bits) {
    out->push_back(static_cast<std::uint8_t>(high | bits));
    if (type > 7) out->push_back(static_cast<std::uint8_t>(type - 7));
  };
  if (size < 29) {
    with_size(static_cast<std::uint8_t>(size));
  } else if (size < 285) {
    with_size(29);
    put_be(out, size - 29, 1);
  } else if (size < 65821) {
    with_size(30);
    put_be(out, size - 285, 2);
  } else {
    with_size(31);
    put_be(out, size - 65821, 3);
  }
}

void put_string(std::vector<std::uint8_t>* out, const std::string& text) {
  put_control(out, kMmdbString, static_cast<std::uint32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

void put_unsigned(std::vector<std::uint8_t>* out, std::uint8_t type, std::uint64_t value,
                  int bytes) {
  put_control(out, type, static_cast<std::uint32_t>(bytes));
  put_be(out, value, bytes);
}

void put_pointer(std::vector<std::uint8_t>* out, std::uint32_t offset) {
  out->push_back(0x38);  // the 32-bit form
  put_be(out, offset, 4);
}

// An IPv4 tree (ip_version 4, 24-bit records, or 32-bit ones) whose 2^depth leaves lead to
// the data offsets `leaves` (one per leaf), over `data`; `node_count`, when
// not 0, is what the metadata claims.
std::vector<std::uint8_t> mmdb_file(int depth, const std::vector<std::uint32_t>& leaves,
                                    const std::vector<std::uint8_t>& data,
                                    std::uint64_t node_count = 0, std::uint32_t record_size = 24) {
  const std::uint32_t nodes = (1u << depth) - 1;
  std::vector<std::uint8_t> file;
  const auto record = [&](std::uint32_t node, int side) -> std::uint32_t {
    const std::uint32_t child = 2 * node + 1 + static_cast<std::uint32_t>(side);
    if (child < nodes) return child;
    return nodes + 16 + leaves[child - nodes];
  };
  for (std::uint32_t node = 0; node < nodes; ++node) {
    const int bytes = record_size == 32 ? 4 : 3;
    put_be(&file, record(node, 0), bytes);
    put_be(&file, record(node, 1), bytes);
  }
  file.resize(file.size() + 16, 0);
  file.insert(file.end(), data.begin(), data.end());
  const std::string marker = "\xAB\xCD\xEFMaxMind.com";
  file.insert(file.end(), marker.begin(), marker.end());
  put_control(&file, kMmdbMap, 4);
  put_string(&file, "binary_format_major_version");
  put_unsigned(&file, kMmdbUint16, 2, 1);
  put_string(&file, "ip_version");
  put_unsigned(&file, kMmdbUint16, 4, 1);
  put_string(&file, "node_count");
  put_unsigned(&file, kMmdbUint64, node_count != 0 ? node_count : nodes, 8);
  put_string(&file, "record_size");
  put_unsigned(&file, kMmdbUint16, record_size, 1);
  return file;
}

std::vector<FakeRecord> read_all(const std::vector<std::uint8_t>& file,
                                 const MmdbTextChoice& choice) {
  IpDatabasePtr db = mmdb_reader_new(file.data(), file.size(), choice);
  EXPECT_TRUE(mmdb_reader_open(db.get())) << db->error;
  std::vector<FakeRecord> records;
  IpRecord r{};
  for (std::uint32_t i = 0; ip_database_get(db.get(), &r, i); ++i) {
    records.push_back({r.start, r.end, r.country, r.area});
  }
  EXPECT_EQ(db->error, "");
  return records;
}

TEST(HostileMmdb, RefusesNodeCountsThatWrapTheTreeSize) {
  // node_count * node_bytes wraps to a small number in 64 bits; a uint32 in
  // the format cannot hold any of these.
  const struct {
    std::uint64_t node_count;
    std::uint32_t record_size;
  } cases[] = {
      {0x6DB6DB6DB6DB6DB7, 28},
      {0x2AAAAAAAAAAAAAAB, 24},
      {std::uint64_t{1} << 32, 24},
  };
  std::vector<std::uint8_t> data;
  put_string(&data, "x");
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node_count);
    const auto file = mmdb_file(1, {0, 0}, data, c.node_count, c.record_size);
    DatabaseFile opened;
    std::string error;
    EXPECT_FALSE(test::open_database_bytes(file, &opened, &error));
    EXPECT_NE(error.find("its node count is wrong"), std::string::npos) << error;
    dir.write("wrapped.mmdb", file);
    const auto dump = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "wrapped.mmdb"});
    EXPECT_EQ(dump.exit_status, 2) << dump.error;
    const auto build = run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "x.csv", "wrapped.mmdb"});
    EXPECT_EQ(build.exit_status, 2) << build.error;
  }
}

TEST(HostileMmdb, AValueSharedByManyRecordsIsReadAndHeldOnce) {
  // 8,192 leaves, each a pointer of its own to one map of a million pairs
  // whose "country" comes last: read in full per leaf, it takes minutes.
  {
    std::vector<std::uint8_t> data;
    put_control(&data, kMmdbMap, 1000000);
    for (int i = 0; i < 999999; ++i) {
      put_string(&data, "");
      put_string(&data, "");
    }
    put_string(&data, "country");
    put_string(&data, "X");
    std::vector<std::uint32_t> leaves;
    for (int i = 0; i < 8192; ++i) {
      leaves.push_back(static_cast<std::uint32_t>(data.size()));
      put_pointer(&data, 0);
    }
    const auto records = read_all(mmdb_file(13, leaves, data), MmdbTextChoice{});
    ASSERT_EQ(records.size(), 8192u);
    EXPECT_EQ(records.back(), (FakeRecord{0xFFF80000, UINT32_MAX, "X", ""}));
  }
  // 128 leaves, each a map of its own whose country points to one 16 MiB
  // string: copied per leaf, that is 2 GiB. Alone or joined, the text is
  // held once.
  {
    const std::string big(16 << 20, 'x');
    std::vector<std::uint8_t> data;
    put_string(&data, big);
    std::vector<std::uint32_t> leaves;
    for (int i = 0; i < 128; ++i) {
      leaves.push_back(static_cast<std::uint32_t>(data.size()));
      put_control(&data, kMmdbMap, 2);
      put_string(&data, "country");
      put_pointer(&data, 0);
      put_string(&data, "area");
      put_string(&data, std::to_string(i));
    }
    const auto file = mmdb_file(7, leaves, data, 0, 32);
    MmdbTextChoice joined;
    joined.country_paths = {"country", "country"};
    joined.join = "/";
    for (const MmdbTextChoice& choice : {MmdbTextChoice{}, joined}) {
      IpDatabasePtr db = mmdb_reader_new(file.data(), file.size(), choice);
      ASSERT_TRUE(mmdb_reader_open(db.get())) << db->error;
      std::vector<IpRecord> raw;
      IpRecord r{};
      for (std::uint32_t i = 0; ip_database_get(db.get(), &r, i); ++i) raw.push_back(r);
      EXPECT_EQ(db->error, "");
      ASSERT_EQ(raw.size(), 128u);
      EXPECT_EQ(std::strlen(raw[0].country), choice.join.empty() ? big.size() : 2 * big.size() + 1);
      for (const IpRecord& each : raw) EXPECT_EQ(each.country, raw[0].country);
    }
  }
}

// 4,096 leaves that lead to one 1 MiB text: each through a pointer of its
// own to one map that holds it, or through a map of its own whose country
// points to it. The reader makes the text once, and gives every record the
// same key, by which a build takes it once (hashed per leaf, that is 4 GiB;
// the layer map's side is in layer_map_test).
TEST(HostileMmdb, RecordsWithTheSameTextsShareAKey) {
  const std::string big(1 << 20, 'x');
  std::vector<std::uint8_t> one_map;
  put_control(&one_map, kMmdbMap, 1);
  put_string(&one_map, "country");
  put_string(&one_map, big);
  std::vector<std::uint8_t> maps_of_their_own;
  put_string(&maps_of_their_own, big);
  std::vector<std::uint32_t> pointers, maps;
  for (int i = 0; i < 4096; ++i) {
    pointers.push_back(static_cast<std::uint32_t>(one_map.size()));
    put_pointer(&one_map, 0);
    maps.push_back(static_cast<std::uint32_t>(maps_of_their_own.size()));
    put_control(&maps_of_their_own, kMmdbMap, 1);
    put_string(&maps_of_their_own, "country");
    put_pointer(&maps_of_their_own, 0);
  }
  const struct {
    const char* note;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"pointers to one map", mmdb_file(12, pointers, one_map)},
      {"maps of their own", mmdb_file(12, maps, maps_of_their_own)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DatabaseFile file;
    std::string error;
    ASSERT_TRUE(test::open_database_bytes(c.file, &file, &error)) << error;
    LayerMap map;
    IpRecord record{};
    std::set<std::uint32_t> keys;
    std::uint32_t ranges = 0;
    while (database_file_get(&file, &record, &error)) {
      keys.insert(record.text_key);
      layer_map_add_record(&map, record, file.encoding);
      ++ranges;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(ranges, 4096u);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(*keys.begin(), kUnknownTexts);
    layer_map_commit(&map);
    IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8);
    const std::vector<test::FamilyRange> laid_out = test::ranges_of(view.get());
    ASSERT_EQ(laid_out.size(), 1u);
    EXPECT_EQ(laid_out[0].country, big);
  }
}

TEST(HostileMmdb, TextsAreWellFormedUtf8WithoutNulOrWrittenOutNumbers) {
  const auto map_of = [](const std::function<void(std::vector<std::uint8_t>*)>& country) {
    std::vector<std::uint8_t> data;
    put_control(&data, kMmdbMap, 2);
    put_string(&data, "country");
    country(&data);
    put_string(&data, "area");
    put_string(&data, "a");
    return mmdb_file(1, {0, 0}, data);
  };
  const struct {
    const char* note;
    std::function<void(std::vector<std::uint8_t>*)> country;
    const char* expected;  // the text, or null when refused
    const char* reason;
  } cases[] = {
      {"ill-formed UTF-8", [](auto* d) { put_string(d, "\xFF\xFEX"); }, nullptr,
       "the text at country is not well-formed UTF-8"},
      {"a NUL", [](auto* d) { put_string(d, std::string("a\0b", 3)); }, nullptr,
       "the text at country holds a NUL"},
      {"a uint32", [](auto* d) { put_unsigned(d, kMmdbUint32, 15169, 2); }, "15169", nullptr},
      {"a boolean",
       [](auto* d) {
         d->push_back(0x01);
         d->push_back(0x07);
       },
       "true", nullptr},
      {"a negative int32",
       [](auto* d) {
         d->push_back(0x04);
         d->push_back(0x01);
         put_be(d, 0xFFFFFFFE, 4);
       },
       "-2", nullptr},
      {"an array", [](auto* d) { put_control(d, kMmdbArray, 0); }, nullptr,
       "the path country leads to an array, not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto file = map_of(c.country);
    IpDatabasePtr db = mmdb_reader_new(file.data(), file.size(), MmdbTextChoice{});
    if (c.expected != nullptr) {
      ASSERT_TRUE(mmdb_reader_open(db.get())) << db->error;
      IpRecord r{};
      ASSERT_TRUE(ip_database_get(db.get(), &r, 0));
      EXPECT_STREQ(r.country, c.expected);
    } else {
      EXPECT_FALSE(mmdb_reader_open(db.get()));
      EXPECT_NE(db->error.find(c.reason), std::string::npos)
          << db->error;
    }
  }
}

// A City database is read as its fields (here in English, the one
// language its metadata lists), or at the paths chosen.
TEST(HostileMmdb, CityDatabasesReadAsFieldsOrAtThePathsChosen) {
  TempDir dir;
  const std::string city = test::test_data_path("mmdb/GeoLite2-City-Test.mmdb");
  const auto plain = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", city});
  EXPECT_EQ(plain.exit_status, 0) << plain.error;
  EXPECT_NE(plain.output.find(
                "2.125.160.216,2.125.160.223,United Kingdom,GB,England,GB-ENG,Boxford,51.75,-1.25,"
                "Europe/London,EU,OX1"),
            std::string::npos)
      << plain.output;

  for (const char* command : {"dump", "lookup"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--country", "country.names.en", "--area",
                                     "city.names.en"};
    if (std::string(command) == "dump") {
      args.push_back(city);
    } else {
      dir.write("qqwry.dat", test::output_file_of({{0, UINT32_MAX, "", ""}}));
      args.push_back("2.125.160.216");
    }
    const auto run = run_program(dir.path, IPCONV_CHECK_BINARY, args);
    if (std::string(command) == "dump") {
      EXPECT_EQ(run.exit_status, 0) << run.error;
      EXPECT_NE(run.output.find("United Kingdom,Boxford"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.exit_status, 0) << run.error;  // the options are taken, not refused
    }
  }

  // The part of an IPv6 tree that IPv4 gets whole is read once, as IPv4.
  DatabaseFile file;
  std::string error;
  ASSERT_TRUE(database_file_open(test::test_data_path("mmdb/MaxMind-DB-no-ipv4-search-tree.mmdb"),
                                 ReadOptions{}, &file, &error))
      << error;
  IpRecord record{};
  while (database_file_get(&file, &record, &error)) EXPECT_FALSE(record.ipv6);
}

TEST(HostileMmdb, TheWriterRefusesWhatTheFormatCannotHold) {
  // Strings up to 65,821 + 2^24 - 1 bytes; one more cannot be encoded.
  for (const std::uint32_t size : {kMmdbMaxSize, kMmdbMaxSize + 1}) {
    SCOPED_TRACE(size);
    test::FakeDatabase db({{0, 9, "A", std::string(size, 'a')}, {10, UINT32_MAX, "", ""}});
    MmdbImage image;
    std::string error;
    const bool built = mmdb_build(db.get(), MmdbWriteOptions{}, &image, &error);
    EXPECT_EQ(built, size == kMmdbMaxSize) << error;
    if (!built) {
      EXPECT_NE(error.find("a MaxMind DB string holds at most 16843036"), std::string::npos)
          << error;
    }
  }

  // Through ipconv-build: a refusal, and the old file kept.
  TempDir dir;
  dir.write("big.tsv", bytes_of("start\tend\tcountry\tarea\n1.0.0.0\t1.0.0.255\tX\t" +
                                std::string(16843041, 'a') + "\n"));
  dir.write("out.mmdb", bytes_of("old"));
  const auto big = run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "out.mmdb", "big.tsv"});
  EXPECT_EQ(big.exit_status, 2);
  EXPECT_NE(big.error.find("a text of 16843041 bytes"), std::string::npos) << big.error;
  EXPECT_EQ(dir.read("out.mmdb"), bytes_of("old"));

  // SOURCE_DATE_EPOCH is a plain non-negative integer or nothing is built.
  dir.write("one.csv", bytes_of("network,country,area\n1.0.0.0/24,X,\n"));
  for (const char* epoch : {"-1", "+5", " 5", "1e9", "18446744073709551616"}) {
    SCOPED_TRACE(epoch);
    test::set_environment("SOURCE_DATE_EPOCH", epoch);
    const auto run = run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "out.mmdb", "one.csv"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.error.find("not a plain non-negative integer"), std::string::npos) << run.error;
    EXPECT_EQ(dir.read("out.mmdb"), bytes_of("old"));
  }
  test::set_environment("SOURCE_DATE_EPOCH", "18446744073709551615");
  EXPECT_EQ(run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "out.mmdb", "one.csv"}).exit_status,
            0);
}

// The view of one range, 1.0.0.0/24, with `country` and the area "x".
struct OneRange {
  LayerMap map;
  IpDatabasePtr view;
  explicit OneRange(const char* country) {
    test::lay_out_rows(&map, {{"1.0.0.0", "1.0.0.255", country, "x"}});
    view = layer_map_database(&map, TextEncoding::kUtf8);
  }
};

// `bytes` with the '~' of the first "AB~CD" made a NUL.
std::vector<std::uint8_t> with_nul(std::vector<std::uint8_t> bytes) {
  const std::size_t at = std::string(bytes.begin(), bytes.end()).find("AB~CD");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes[at + 2] = 0;
  return bytes;
}

// A NUL inside a text would cut the C string it becomes short ("AB\0CD"
// read as "AB"): every reader of UTF-8 texts refuses it as damage, as the
// MaxMind DB reader does.
TEST(HostileTexts, ANulInsideATextIsDamageInEveryReader) {
  std::string error;
  std::vector<std::uint8_t> xdb, ipdb, mmdb;
  {
    XdbWriteOptions options;
    ASSERT_TRUE(options.region.parse(kXdbDefaultTemplate, &error));
    XdbWritten written;
    ASSERT_TRUE(xdb_build(OneRange("AB~CD").view.get(), options, &xdb, &written, &error)) << error;
    IpdbWritten ipdb_written;
    ASSERT_TRUE(
        ipdb_build(OneRange("AB~CD").view.get(), IpdbWriteOptions{}, &ipdb, &ipdb_written, &error))
        << error;
    std::vector<std::uint8_t> data;
    put_control(&data, kMmdbMap, 1);
    put_string(&data, "country");
    put_string(&data, "AB~CD");
    mmdb = mmdb_file(1, {0, 0}, data);
  }
  const struct {
    const char* note;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"xdb", with_nul(xdb), "db: damaged xdb file: a region at 524544 that holds a NUL"},
      {"region text", with_nul(bytes_of("# ranges\n1.0.0.0|1.0.0.255|AB~CD|0|0|x|0\n")),
       "db:2: a region that holds a NUL"},
      {".ipdb", with_nul(ipdb),
       "db: damaged .ipdb file: a data record that holds a NUL (offset 8)"},
      {".datx", with_nul(test::datx_image({{0x00FFFFFF, "AB~CD\tx\t"}, {0xFFFFFFFF, "C\t\t"}})),
       "db: damaged .datx file: a text that holds a NUL (record 0)"},
      {"MaxMind DB", with_nul(mmdb),
       "db: damaged MaxMind DB file: the text at country holds a NUL (data offset 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    DatabaseFile file;
    error.clear();
    if (test::open_database_bytes(c.bytes, &file, &error)) {
      IpRecord record{};
      while (database_file_get(&file, &record, &error)) {
        EXPECT_NE(std::string(record.country), "AB");
      }
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(FormatProbes, TextHeadersWinOverSizeCoincidences) {
  // The first bytes of a table, read as a binary header, can fit a file of
  // the right size; the named columns are stronger evidence.
  const struct {
    const char* note;
    std::string head;
    std::uint64_t size;  // 0: the head is the whole file
    const Format* expected;
  } cases[] = {
      {"an index column, at the size a qqwry.dat of that header has",
       "id\tstart\tend\tcountry\tarea\n", 1953653115, format_named("CSV")},
      {"an empty first column name, at the size a source of that header has",
       "\tstart\tend\tcountry\tarea\n", 159000000, format_named("CSV")},
      {"a plain CSV header, as large as a source of that header", "start,end,country,area\n",
       1940000000, format_named("CSV")},
      {"a header longer than 4 KiB", std::string(5000, 'x') + ",start,end,country,area\n", 0,
       format_named("CSV")},
      {"lines that end in CR alone", "start,end,country,area\r1.0.0.0,1.0.0.1,A,\r", 0,
       format_named("CSV")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto* head = reinterpret_cast<const std::uint8_t*>(c.head.data());
    const ProbeResult result =
        probe_formats({head, c.head.size(), head, 0, c.size != 0 ? c.size : c.head.size()});
    ASSERT_NE(result.best, nullptr);
    EXPECT_EQ(result.best, c.expected);
    EXPECT_EQ(result.tied, nullptr);
  }
}

// A format is chosen by structure and by the user's own words, never by a
// coincidence: a marker inside a text, a table's first bytes that happen
// to fit a binary header, a byte order mark before a region text.
TEST(FormatProbes, StructureAndTheUsersWordsOutrankCoincidences) {
  // GBK bytes that spell the MaxMind DB metadata marker, in a text.
  const std::vector<std::uint8_t> marker_text =
      test::output_file_of({{0, UINT32_MAX, "\xAB\xCD\xEFMaxMind.com", "x"}});
  // A .datx whose one text lies past the end of the file.
  std::vector<std::uint8_t> datx(262148 + 9, 0);
  datx[0] = 0x00;
  datx[1] = 0x08;
  datx[2] = 0x00;
  datx[3] = 0x0D;  // 262148 + 9 + 262144: the index ends where the file does
  std::fill(datx.begin() + 262148, datx.begin() + 262152, 0xFF);
  datx[262152] = 0x10;  // text offset 16
  datx[262156] = 4;     // of 4 bytes
  const struct {
    const char* note;
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* columns;
    const Format* format;  // as opened
    const char* refusal;   // or the start of the reason it is refused
  } cases[] = {
      {"a qqwry.dat with the marker in a text", "marker.dat", marker_text, "",
       format_named("qqwry.dat"), nullptr},
      {"a table without a header whose first bytes fit a qqwry.dat header, with --columns", "t",
       bytes_of("2000::,2000::ff,CH\n"), "start,end,country", format_named("CSV"), nullptr},
      {"the same named .csv", "t.csv", bytes_of("2000::,2000::ff,CH\n"), "", format_named("CSV"),
       "no header line"},
      {"a region text after a byte order mark", "r.txt",
       bytes_of("\xEF\xBB\xBF"
                "1.0.0.0|1.0.0.255|中国|0|0|0|0\n"),
       "", format_named("region text"), nullptr},
      {"a .datx whose text lies outside", "x.datx", datx, "", format_named(".datx"),
       "damaged .datx file"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    dir.write(c.name, c.bytes);
    ReadOptions options;
    if (*c.columns != '\0') options.values.set("--columns", c.columns);
    DatabaseFile file;
    std::string error;
    const bool opened = database_file_open((dir.path / c.name).string(), options, &file, &error);
    IpRecord record{};
    while (opened && database_file_get(&file, &record, &error)) {
    }
    if (c.refusal == nullptr) {
      EXPECT_TRUE(opened) << error;
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
    if (opened) {
      EXPECT_EQ(file.format, c.format);
    }
  }
}

TEST(HostileTables, LongHeadersCrLineEndsEndlessRowsAndReadErrors) {
  TempDir dir;
  // A header longer than 4 KiB reads from a file as from standard input.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "column" + std::to_string(i) + ",";
  dir.write("wide.csv", bytes_of(wide + "start,end,country,area\n" + std::string(600, ',') +
                                 "1.0.0.0,1.0.0.255,X,x\n"));
  const auto read = run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "wide.tsv", "wide.csv"});
  EXPECT_EQ(read.exit_status, 0) << read.error;
  EXPECT_NE(read.error.find("1 row read"), std::string::npos) << read.error;

  // Lines that end in a CR alone are refused, not read as one header.
  dir.write("cr.csv", bytes_of("start,end,country,area\r1.0.0.0,1.0.0.255,X,x\r"));
  const auto cr = run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "cr.dat", "cr.csv"});
  EXPECT_EQ(cr.exit_status, 2);
  EXPECT_NE(cr.error.find("cr.csv:1: the header line holds a CR"), std::string::npos) << cr.error;
  EXPECT_FALSE(std::filesystem::exists(dir.path / "cr.dat"));

  // A row without end has a limit, in every program that reads tables.
  dir.write("endless.csv",
            bytes_of("start,end,country,area\n1.0.0.0,1.0.0.255,X," + std::string(33 << 20, 'a')));
  const auto dump = run_program(dir.path, IPCONV_CHECK_BINARY, {"dump", "endless.csv"});
  EXPECT_EQ(dump.exit_status, 2);
  EXPECT_NE(dump.error.find("endless.csv:2: a row longer than 32 MiB"), std::string::npos)
      << dump.error;

#if !defined(_WIN32)
  // A stream that cannot be read is an error, not an early end. (The C
  // runtime of Windows reads a write-only stream as empty, without an
  // error to report.)
  const auto path = dir.path / "write-only.csv";
  std::FILE* stream = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  IpDatabasePtr db = csv_reader_new(stream, "write-only.csv");
  EXPECT_FALSE(csv_reader_open(db.get()));
  EXPECT_NE(db->error.find("write-only.csv:1: the input could not be read on"),
            std::string::npos)
      << db->error;
  std::fclose(stream);
#endif
}

}  // namespace
}  // namespace ipconv
