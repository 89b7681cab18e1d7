// MaxMind DB: what the writer writes reads back, through our reader and
// through one another; the maker's databases read, the broken ones refused.
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>

#include "formats/database_file.h"
#include "mmdb/mmdb_data.h"
#include "mmdb/mmdb_reader.h"
#include "mmdb/mmdb_writer.h"
#include "platform/platform.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::FakeRecord;

// Resolves a fixture under the mmdb directory of the test data, so every case below names only the
// file.
std::filesystem::path fixture(const char* name) {
  return test::test_data_path(std::string("mmdb/") + name);
}

// The fixed build epoch makes the metadata, and so the whole image, the same on every build; the
// window test depends on this to compare a written file with this image byte for byte.
std::vector<std::uint8_t> mmdb_bytes(const std::vector<FakeRecord>& records) {
  test::FakeDatabase db(records);
  MmdbImage image;
  std::string error;
  MmdbWriteOptions options;
  options.build_epoch = 1700000000;
  EXPECT_TRUE(mmdb_build(db.get(), options, &image, &error)) << error;
  // The tree, data and metadata are joined in that order, the order a written file holds them, so
  // the result can be compared with a file or handed to the reader as one buffer.
  std::vector<std::uint8_t> bytes(image.tree.get(), image.tree.get() + image.tree_size);
  bytes.insert(bytes.end(), image.data.begin(), image.data.end());
  bytes.insert(bytes.end(), image.metadata.begin(), image.metadata.end());
  return bytes;
}

// Reads the whole buffer in memory with the given text choice (empty by default); the error must
// still be empty after enumerating, so a read that stops early on an error fails here rather than
// passing as a short list.
std::vector<FakeRecord> read_back(const std::vector<std::uint8_t>& bytes,
                                  const MmdbTextChoice& choice = {}) {
  IpDatabasePtr db = mmdb_reader_new(bytes.data(), bytes.size(), choice);
  EXPECT_TRUE(mmdb_reader_open(db.get())) << db->error;
  auto records = test::records_of(db.get());
  EXPECT_EQ(db->error, "");
  return records;
}

TEST(Mmdb, WhatTheWriterWritesReadsBack) {
  // The four cases are one record over the whole space, the same with empty texts, single
  // addresses at both ends around non-ASCII texts, and the space split in halves at 0x80000000;
  // each must come back record for record.
  const std::vector<std::vector<FakeRecord>> cases = {
      {{0, UINT32_MAX, "A", "a"}},
      {{0, UINT32_MAX, "", ""}},
      {{0, 0, "", ""},
       {1, 100, "中国", "北京"},
       {101, UINT32_MAX - 1, "", ""},
       {UINT32_MAX, UINT32_MAX, "X", ""}},
      {{0, 0x7FFFFFFF, "A", ""}, {0x80000000, UINT32_MAX, "", "a"}},
  };
  for (const auto& records : cases) {
    // The trace is the record count, so the first two cases, both of one record, share a label.
    SCOPED_TRACE(records.size());
    EXPECT_EQ(read_back(mmdb_bytes(records)), records);
  }
}

// The file is written through a window of nodes; nodes still open when
// their window goes out are written in their places at the end.
TEST(Mmdb, TheFileHasTheBytesOfTheImageWhateverTheWindow) {
  // Each record spans 14000017 addresses, not a power of two, so the tree gets many nodes; record
  // 299 starts at 4186005083 and is stretched to UINT32_MAX. Seven country names and an empty area
  // on every third record make data values repeat.
  std::vector<FakeRecord> records;
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::uint32_t start = i * 14000017u;
    records.push_back({start, i == 299 ? UINT32_MAX : start + 14000016u,
                       "C" + std::to_string(i % 7), i % 3 == 0 ? "" : "a"});
  }
  const std::vector<std::uint8_t> image = mmdb_bytes(records);
  test::TempDir dir;
  // Windows run from one node to far more than the tree holds; each writes over the same out.mmdb
  // and must match the image built in memory.
  for (const std::uint64_t window : {1u, 2u, 3u, 97u, 1000000u}) {
    SCOPED_TRACE(window);
    test::FakeDatabase db(records);
    MmdbWriteOptions options;
    options.build_epoch = 1700000000;
    options.window_nodes = window;
    MmdbWritten written;
    std::string error;
    ASSERT_TRUE(mmdb_write(db.get(), options, dir.path / "out.mmdb", &written, &error)) << error;
    EXPECT_EQ(dir.read("out.mmdb"), image);
  }
  // A failed write in place leaves the file as it was, and nothing beside it.
  OutputFileOps failing = output_file_system_ops;
  failing.write_at = [](FileHandle, std::uint64_t, const std::uint8_t*, std::size_t) {
    return std::ptrdiff_t{-1};
  };
  test::FakeDatabase db(records);
  MmdbWriteOptions options;
  options.window_nodes = 2;
  MmdbWritten written;
  std::string error;
  // The global operations are swapped in only for this call and restored before any check, so
  // later tests write through the real file system.
  output_file_ops = &failing;
  const bool ok = mmdb_write(db.get(), options, dir.path / "out.mmdb", &written, &error);
  output_file_ops = &output_file_system_ops;
  EXPECT_FALSE(ok);
  EXPECT_NE(error, "");  // the reason; the caller names the file
  // The file still holds the image from the last window, and it is the only entry in the
  // directory.
  EXPECT_EQ(dir.read("out.mmdb"), image);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Mmdb, RecordSizeIsTheSmallestThatHoldsTheFile) {
  // Many distinct locations make the data section, and the records, grow.
  for (const std::uint32_t count : {10u, 100000u}) {
    SCOPED_TRACE(count);
    std::vector<FakeRecord> records;
    // For 10 records the step is 429496729; the 200 random letters per record keep the data values
    // distinct, so the data section grows with the count.
    const std::uint32_t step = UINT32_MAX / count;
    for (std::uint32_t i = 0; i < count; ++i) {
      records.push_back({i * step, i + 1 == count ? UINT32_MAX : (i + 1) * step - 1,
                         test::random_letters(200, i), std::to_string(i)});
    }
    test::FakeDatabase db(records);
    MmdbImage image;
    std::string error;
    ASSERT_TRUE(mmdb_build(db.get(), MmdbWriteOptions{}, &image, &error));
    // The largest number a record may need is a pointer past every node and the 16-byte separator
    // to the end of the data section.
    const std::uint64_t largest = image.node_count + 16 + image.data.size();
    EXPECT_LT(largest, std::uint64_t{1} << image.record_size);
    // Record sizes come in steps of 4 bits, so a size above 24 is the smallest only if the largest
    // number would not fit in 4 bits fewer.
    if (image.record_size > 24) {
      EXPECT_GE(largest, std::uint64_t{1} << (image.record_size - 4));
    }
    // About 100000 times 200 bytes of data is more than 2^24 (16777216) but below 2^28, hence 28
    // bits; ten records fit in 24.
    EXPECT_EQ(image.record_size, count == 10 ? 24u : 28u);
  }
}

TEST(Mmdb, ReadsTheMakersDatabasesAtEveryRecordSize) {
  // The country text is read from each record's "ip" key, which in these fixtures holds the
  // network's own address, as the expected lines show.
  ReadOptions by_ip;
  by_ip.values.set("--country", "ip");
  for (const char* kind : {"ipv4", "mixed", "ipv6"}) {
    // Holds the lines from the 24-bit file of each kind; the 28 and 32-bit files must give the
    // same lines.
    std::vector<std::string> first;
    for (const char* size : {"24", "28", "32"}) {
      const std::string name = std::string("MaxMind-DB-test-") + kind + "-" + size + ".mmdb";
      SCOPED_TRACE(name);
      DatabaseFile file;
      std::string error;
      ASSERT_TRUE(database_file_open(fixture(name.c_str()).string(), by_ip, &file, &error))
          << error;
      EXPECT_EQ(file.format, format_named("MaxMind DB"));
      std::vector<std::string> lines;
      IpRecord r{};
      while (database_file_get(&file, &r, &error)) {
        lines.push_back(test::range_line(
            {record_family(r), record_start(r), record_end(r), r.country, r.area}));
      }
      EXPECT_EQ(error, "");
      const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      };
      // 1.1.1.1/32, 1.1.1.2/31, ... with the network's own address; the
      // IPv6 networks ::1:ffff:ffff/128, ::2:0:0/122, ... likewise.
      const std::string prefix = std::string(kind) == "mixed" ? "::" : "";
      const bool ipv4 = std::string(kind) != "ipv6";
      EXPECT_EQ(has("1.1.1.1-1.1.1.1 " + prefix + "1.1.1.1|"), ipv4);
      EXPECT_EQ(has("1.1.1.2-1.1.1.3 " + prefix + "1.1.1.2|"), ipv4);
      // The IPv6 networks appear in the ipv6 and mixed files but not in the IPv4-only one.
      EXPECT_EQ(has("::2:0:40-::2:0:4f ::2:0:40|"), !ipv4 || prefix == "::");
      EXPECT_EQ(has("::1:ffff:ffff-::1:ffff:ffff ::1:ffff:ffff|"), !ipv4 || prefix == "::");
      if (first.empty()) first = lines;
      EXPECT_EQ(lines, first);  // the record size changes nothing
    }
  }
}

TEST(Mmdb, RefusesBrokenFilesWithAReason) {
  // Each broken fixture is paired with a fragment its error must contain, beside the common
  // "damaged MaxMind DB file".
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"GeoIP2-City-Test-Broken-Double-Format.mmdb", "a number of the wrong size"},
      {"GeoIP2-City-Test-Invalid-Node-Count.mmdb", "its node count is wrong"},
      {"MaxMind-DB-test-broken-pointers-24.mmdb", "outside"},
      {"MaxMind-DB-test-broken-search-tree-24.mmdb", "search tree"},
  };
  // Country and area paths are chosen so the records' values are decoded, not only the tree
  // walked.
  ReadOptions city;
  city.values.set("--country", "country.names.en");
  city.values.set("--area", "city.names.en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseFile file;
    std::string error;
    // A file may be refused when opened or only while its records are read, so the loop drains
    // every record; either way the reason must end up in error.
    if (database_file_open(fixture(c.name).string(), city, &file, &error)) {
      IpRecord r{};
      while (database_file_get(&file, &r, &error)) {
      }
    }
    EXPECT_NE(error.find("damaged MaxMind DB file"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(Mmdb, ValueChecksRefuseLoopsAndDeepNesting) {
  // A map whose one value points back at the map itself.
  const std::vector<std::uint8_t> loop = {0xE1, 0x41, 'k', 0x20, 0x00};
  // Arrays inside arrays, deeper than allowed.
  std::vector<std::uint8_t> deep;
  // The loop runs kMmdbMaxDepth + 2 times, nesting one array deeper than the limit allows,
  // whatever the limit is.
  for (int i = 0; i <= kMmdbMaxDepth + 1; ++i) {
    deep.push_back(0x01);  // array of one element
    deep.push_back(0x04);
  }
  deep.push_back(0x40);  // an empty string at the bottom
  const struct {
    const char* note;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"a value that contains itself", loop, "contains itself"},
      {"nesting without bound", deep, "nesting too deep"},
      {"a pointer to a pointer", {0x20, 0x02, 0x20, 0x00}, "a pointer to a pointer"},
      {"a key that is not a string", {0xE1, 0xA1, 0x05, 0x40}, "not a string"},
      {"a string cut off", {0x45, 'a', 'b'}, "cut off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Each case's bytes form the whole section and are checked from offset 0 with a fresh checker,
    // so nothing one case records carries into the next.
    const MmdbSection section{c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())};
    MmdbChecker checker;
    std::string error;
    EXPECT_FALSE(mmdb_check_value(section, 0, &checker, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The fields a database file gives for `address`; false, with `*error`,
// when it is refused or finds nothing there.
bool fields_at(const std::filesystem::path& path, const ReadOptions& options,
               const std::string& address, Location* fields, std::string* error) {
  DatabaseFile file;
  if (!database_file_open(path.string(), options, &file, error)) return false;
  IpAddress parsed;
  if (!parse_ip_address(address, &parsed)) return false;
  IpRecord record{};
  // A miss and a hit without location data both fail; the database's own error is passed on when
  // it has one, otherwise a "no fields at" message.
  if (!ip_database_find(file.db.get(), &record, parsed.family, parsed.value) ||
      record.location == nullptr) {
    *error = file.db->error.empty() ? "no fields at " + address : file.db->error;
    return false;
  }
  // Copies that outlive the file.
  static std::deque<std::string> kept;
  // A deque keeps earlier elements in place as it grows, so what earlier calls stored in their
  // Location stays valid; it grows for the life of the test program.
  for (std::size_t i = 0; i < kLocationSlots; ++i) {
    fields->text[i] = kept.emplace_back(record.location->text[i]);
  }
  return true;
}

// The GeoIP2 schema's paths give the fields, in the language chosen (the
// file's metadata lists English alone, so English by default); --field
// takes any field from any path in place of the schema's.
TEST(MmdbFields, CityDatabaseGivesItsFieldsPerLanguage) {
  using Fields = std::vector<std::pair<Field, std::string>>;
  // Three lookups in one City fixture: its default language, Chinese names where the file has them
  // (the region has none at that address), and --field paths replacing the schema's, one of them a
  // number.
  const struct {
    const char* note;
    std::vector<std::pair<const char*, const char*>> options;
    const char* address;
    Fields expected;  // every field but the record
  } cases[] = {
      {"the file's language",
       {},
       "89.160.20.120",
       {{Field::kCountry, "Sweden"},
        {Field::kCountryCode, "SE"},
        {Field::kRegion, "Östergötland County"},
        {Field::kRegionCode, "SE-E"},
        {Field::kCity, "Linköping"},
        {Field::kLatitude, "58.4167"},
        {Field::kLongitude, "15.6167"},
        {Field::kTimeZone, "Europe/Stockholm"},
        {Field::kContinentCode, "EU"}}},
      {"names in Chinese, where there are",
       {{"--language", "zh-CN"}},
       "89.160.20.112",
       {{Field::kCountry, "瑞典"},
        {Field::kCountryCode, "SE"},
        {Field::kRegionCode, "SE-E"},
        {Field::kCity, "林雪平"},
        {Field::kLatitude, "58.4167"},
        {Field::kLongitude, "15.6167"},
        {Field::kTimeZone, "Europe/Stockholm"},
        {Field::kContinentCode, "EU"}}},
      {"paths chosen for fields, a number among them",
       {{"--field", "region=subdivisions.1.names.en"},
        {"--field", "owner=location.accuracy_radius"},
        {"--field", "country=registered_country.names.en"}},
       "2.125.160.223",
       {{Field::kCountry, "France"},
        {Field::kCountryCode, "GB"},
        {Field::kRegion, "West Berkshire"},
        {Field::kRegionCode, "GB-ENG"},
        {Field::kCity, "Boxford"},
        {Field::kOwner, "100"},
        {Field::kLatitude, "51.75"},
        {Field::kLongitude, "-1.25"},
        {Field::kTimeZone, "Europe/London"},
        {Field::kContinentCode, "EU"},
        {Field::kPostalCode, "OX1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    ReadOptions options;
    std::vector<std::string> fields;
    for (const auto& [name, value] : c.options) {
      // Repeated --field options are gathered and joined into one value with NUL separators, the
      // form the option set is given here.
      if (std::string(name) == "--field") {
        fields.push_back(value);
      } else {
        options.values.set(name, value);
      }
    }
    std::string joined;
    for (const std::string& f : fields) joined += (joined.empty() ? "" : std::string(1, '\0')) + f;
    if (!fields.empty()) options.values.set("--field", joined);
    Location found;
    std::string error;
    ASSERT_TRUE(fields_at(fixture("GeoLite2-City-Test.mmdb"), options, c.address, &found, &error))
        << error;
    Location expected;
    // Fields the case does not list stay empty in expected, so finding text there fails the
    // comparison.
    for (const auto& [field, text] : c.expected) expected[field] = text;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      EXPECT_EQ(found.text[i], expected.text[i]) << kFieldNames[i];
    }
    // The whole data map goes along, for a MaxMind DB written from it.
    EXPECT_TRUE(found[Field::kRecord].starts_with(kMmdbRecordTag));
  }
}

// Our own {country, area} files give their two texts as they always did;
// the GeoIP2 files' other databases give what they have.
TEST(MmdbFields, FlatFilesAndOtherDatabases) {
  // With fields chosen, one of our own two-text files must still read back record for record, the
  // non-ASCII texts unchanged.
  const std::vector<FakeRecord> flat = {{0, 0x00FFFFFF, "", ""},
                                        {0x01000000, 0x010000FF, "广东省深圳市", "电信"},
                                        {0x01000100, 0x010001FF, "日本", ""},
                                        {0x01000200, UINT32_MAX, "", ""}};
  MmdbTextChoice fields;
  fields.fields = true;
  EXPECT_EQ(read_back(mmdb_bytes(flat), fields), flat);
  Location found;
  std::string error;

  // The GeoIP2 City fixture, read with no options, still gives its code and city at this address.
  ASSERT_TRUE(fields_at(fixture("GeoIP2-City-Test.mmdb"), {}, "2.125.160.216", &found, &error))
      << error;
  EXPECT_EQ(found[Field::kCountryCode], "GB");
  EXPECT_EQ(found[Field::kCity], "Boxford");
}

// What the options ask for that the file does not have is refused as such,
// not read as a file without data.
TEST(MmdbFields, ChoicesTheFileCannotMeetAreRefused) {
  // Each case is an option the fixture cannot satisfy: a language it has no names in, a path
  // ending at a map rather than a value, and --field mixed with --country; the error must name the
  // cause.
  const struct {
    std::vector<std::pair<const char*, const char*>> options;
    const char* message;
  } cases[] = {
      {{{"--language", "zh_CN"}}, "--language zh_CN: no record has a name in it; its metadata lists en"},
      {{{"--field", "city=city.names"}}, "the path city.names leads to a map (its keys: "},
      {{{"--field", "city=city.names.en"}, {"--country", "country.names.en"}},
       "--field and --country or --area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ReadOptions options;
    for (const auto& [name, value] : c.options) options.values.set(name, value);
    DatabaseFile file;
    std::string error;
    // As with broken files, a choice may be refused at open or during reading, so every record is
    // drained.
    if (database_file_open(fixture("GeoLite2-City-Test.mmdb").string(), options, &file, &error)) {
      IpRecord record{};
      while (database_file_get(&file, &record, &error)) {
      }
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// MaxMind's own GeoIP2 reader takes what we write from fields as a City
// database: city() answers with the fields of the input, and says an
// address without data is not found.
TEST(MmdbFields, TheGeoip2ClientReadsOurCityDatabase) {
#if defined(_WIN32) || !defined(IPCONV_NODE_BINARY)
  // Skipped on Windows or when no node binary was configured at build time.
  GTEST_SKIP() << "needs node and the npm oracles";
#else
  const std::filesystem::path package =
      std::filesystem::path(IPCONV_NPM_MODULES) / "@maxmind" / "geoip2-node";
  std::error_code failed;
  // The package is looked for through an error code, so a missing or unreadable module directory
  // skips the test rather than throwing.
  if (!std::filesystem::exists(package / "package.json", failed)) {
    GTEST_SKIP() << "the npm package @maxmind/geoip2-node is not installed";
  }
  test::TempDir dir;
  // Two IPv4 networks and one IPv6 network, one with an area and two without, built into a
  // database by the program itself.
  const std::string rows = "network,country,area\n1.0.0.0/24,广东省深圳市,电信\n"
                           "1.0.1.0/24,美国加利福尼亚州,\n2001:db8::/32,日本,\n";
  dir.write("in.csv", std::vector<std::uint8_t>(rows.begin(), rows.end()));
  const test::RunResult built =
      test::run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "out.mmdb", "in.csv"});
  ASSERT_EQ(built.exit_status, 0) << built.error;
  // The fourth address lies outside every input network, so the client must report it as not
  // found.
  const std::vector<std::string> found =
      test::node_lines({IPCONV_MMDB_GEOIP2_ORACLE_SCRIPT, package.string(),
                        (dir.path / "out.mmdb").string()},
                       "1.0.0.1\n1.0.1.255\n2001:db8::1\n9.9.9.9\n");
  // The Chinese location texts come back split into country, subdivision and city with their
  // codes; a text naming only a country gives an empty subdivision list and a null city, and the
  // area text appears in none of the answers.
  EXPECT_EQ(found,
            (std::vector<std::string>{
                R"({"isoCode":"CN","country":{"zh-CN":"中国"},"subdivisions":[{"isoCode":"GD",)"
                R"("names":{"zh-CN":"广东省"}}],"city":{"zh-CN":"深圳市"}})",
                R"({"isoCode":"US","country":{"zh-CN":"美国"},"subdivisions":[{"isoCode":"CA",)"
                R"("names":{"zh-CN":"加利福尼亚州"}}],"city":null})",
                R"({"isoCode":"JP","country":{"zh-CN":"日本"},"subdivisions":[],"city":null})",
                "AddressNotFoundError"}));
#endif
}

}  // namespace
}  // namespace ipconv
