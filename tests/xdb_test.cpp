// xdb files: what the writer writes reads back with the fields chosen,
// entries cut at the vector index's cells, damaged files refused with a
// reason, the probe telling an xdb from the formats beside it, and
// ip2region's own reader (from the npm registry, installed by tools/test)
// finding what we wrote.
#include <filesystem>
#include <random>
#include <tuple>

#include "base/bytes.h"
#include "formats/database_file.h"
#include "ranges/layer_map.h"
#include "test_support.h"
#include "text/text.h"
#include "xdb/xdb_reader.h"
#include "xdb/xdb_writer.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using Row = test::RangeRow;

std::vector<std::uint8_t> build(const std::vector<Row>& rows, Family family, XdbWritten* written,
                                std::string* error,
                                const char* region_template = kXdbDefaultTemplate) {
  LayerMap map;
  test::lay_out_rows(&map, rows);
  const FamilyChoice families{family == Family::kIpv4, family == Family::kIpv6};
  IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8, nullptr, families);
  XdbWriteOptions options;
  options.family = family;
  options.build_time = 1700000000;
  EXPECT_TRUE(options.region.parse(region_template, error)) << *error;
  std::vector<std::uint8_t> image;
  xdb_build(view.get(), options, &image, written, error);
  return image;
}

FieldChoice fields(std::vector<std::size_t> country, std::vector<std::size_t> area,
                   std::string join = "") {
  return {std::move(country), std::move(area), std::move(join)};
}

// The ranges that have data, as lines; the reader's error in `*error`.
std::vector<std::string> read_lines(const std::vector<std::uint8_t>& image, std::string* error,
                                    FieldChoice choice = fields({0}, {3})) {
  IpDatabasePtr db = xdb_reader_new(image.data(), image.size(), std::move(choice));
  if (!xdb_reader_open(db.get())) {
    *error = db->error;
    return {};
  }
  const std::vector<std::string> lines = test::range_lines(db.get());
  *error = db->error;
  return lines;
}

TEST(Xdb, WhatTheWriterWritesReadsBack) {
  const std::vector<Row> rows = {
      {"1.0.0.0", "1.0.0.255", "中国", "福建 电信"},
      {"1.0.1.0", "1.2.3.255", "中国", " CZ88.NET"},  // crosses two cells
      {"8.8.8.0", "8.8.8.255", "美国", ""},
      {"9.9.9.9", "9.9.9.9", "", "only an area"},
      {"2001:db8::", "2001:db8::ffff", "德国", "x"},
  };
  XdbWritten written;
  std::string error;
  const std::vector<std::uint8_t> image = build(rows, Family::kIpv4, &written, &error);
  ASSERT_EQ(error, "");
  const std::vector<std::string> expected = {
      "1.0.0.0-1.0.0.255 中国|福建 电信",
      "1.0.1.0-1.2.3.255 中国| CZ88.NET",
      "8.8.8.0-8.8.8.255 美国|",
      "9.9.9.9-9.9.9.9 |only an area",
  };
  EXPECT_EQ(read_lines(image, &error), expected);
  EXPECT_EQ(error, "");
  EXPECT_EQ(written.ranges, 4u);
  EXPECT_EQ(written.regions, 4u);
  // Every address has an entry, cut at each /16: 65,536 cells, the ranges
  // adding one entry per bound inside a cell (1.0.1.0, 1.2.4.0, 8.8.8.0,
  // 8.8.9.0, 9.9.9.9 and 9.9.9.10).
  EXPECT_EQ(written.entries, 65536u + 6);

  // The header, and each region once, made by the template.
  EXPECT_EQ(load_le(image.data(), 2), 3u);
  EXPECT_EQ(load_le(image.data() + 2, 2), 1u);
  EXPECT_EQ(load_le32(image.data() + 4), 1700000000u);
  EXPECT_EQ(load_le(image.data() + 16, 2), 4u);
  EXPECT_EQ(load_le(image.data() + 18, 2), 4u);
  const std::uint32_t first = load_le32(image.data() + 8);
  EXPECT_EQ(load_le32(image.data() + 12), first + (written.entries - 1) * kXdbEntrySize4);
  EXPECT_EQ(image.size(), first + written.entries * kXdbEntrySize4);
  const std::string bytes(image.begin(), image.end());
  EXPECT_NE(bytes.find("中国|0|0| CZ88.NET|0"), std::string::npos);
  EXPECT_EQ(bytes.find("中国|0|0|福建 电信|0"), bytes.rfind("中国|0|0|福建 电信|0"));

  // The older structure 2 (IPv4 alone, no family or pointer size) reads the
  // same.
  std::vector<std::uint8_t> structure2 = image;
  store_le(structure2.data(), 2, 2);
  store_le(structure2.data() + 16, 0, 4);
  EXPECT_EQ(read_lines(structure2, &error), expected);
  EXPECT_EQ(error, "");

  // Other fields and a join; a field the region lacks is empty.
  EXPECT_EQ(read_lines(image, &error, fields({1, 0}, {3, 9}, "-")),
            (std::vector<std::string>{
                "1.0.0.0-1.0.0.255 0-中国|福建 电信", "1.0.1.0-1.2.3.255 0-中国| CZ88.NET",
                "8.8.8.0-8.8.8.255 0-美国|", "9.9.9.9-9.9.9.9 0|only an area"}));

  // An IPv6 file: 16-byte bounds in network order, its cells by the first
  // two bytes.
  const std::vector<std::uint8_t> image6 = build(rows, Family::kIpv6, &written, &error, "{area}");
  ASSERT_EQ(error, "");
  EXPECT_EQ(load_le(image6.data() + 16, 2), 6u);
  EXPECT_EQ(written.entries, 65536u + 2);
  EXPECT_EQ(read_lines(image6, &error, fields({0}, {})),
            (std::vector<std::string>{"2001:db8::-2001:db8::ffff x|"}));
}

TEST(Xdb, TheWriterRefusesWhatTheFormatCannotHold) {
  const std::string long_area(70000, 'a');
  const struct {
    Row row;
    const char* error;
  } cases[] = {
      {{"1.0.0.0", "1.0.0.255", "A|B", ""},
       "a text holds '|', which parts the fields of a region (\"A|B\", \"\")"},
      {{"1.0.0.0", "1.0.0.255", "A", long_area.c_str()},
       "a region of 70008 bytes, past the 65,535 an xdb file can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    XdbWritten written;
    std::string error;
    const auto image = build({c.row}, Family::kIpv4, &written, &error);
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
            ? test::range_line({Family::kIpv4, r.start, r.end, r.country, r.area})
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
    ASSERT_TRUE(options.region.parse(kXdbDefaultTemplate, &error));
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
        expected.push_back(located ? range.country + "|0|0|" + range.area + "|0" : "");
      }
    }
    EXPECT_EQ(oracle_finds(path.string(), addresses), expected);
  }
}
#endif

}  // namespace
}  // namespace ipconv
