// ipv6wry.db: what the writer writes reads back, the /64 rule at its
// bounds, damaged files refused with a reason, and an independent reader
// from the npm registry (installed by tools/test) finding what we wrote and
// agreeing with us on a published file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/bytes.h"
#include "formats/database_file.h"
#include "ipv6wry/ipv6wry_reader.h"
#include "ipv6wry/ipv6wry_writer.h"
#include "ranges/layer_map.h"
#include "test_support.h"
#include "text/text.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using Row = test::RangeRow;

// Lays the rows out and builds a file from them.
std::vector<std::uint8_t> build(const std::vector<Row>& rows, Ipv6wryWritten* written,
                                LayerMap* map, std::string* error) {
  test::lay_out_rows(map, rows);
  IpDatabasePtr view = layer_map_database(map, TextEncoding::kUtf8, nullptr, {false, true});
  std::vector<std::uint8_t> image;
  ipv6wry_build(view.get(), &image, written, error);
  return image;
}

std::vector<std::string> read_lines(const std::vector<std::uint8_t>& image, std::string* error) {
  IpDatabasePtr db = ipv6wry_reader_new(image.data(), image.size());
  std::vector<std::string> lines;
  if (!ipv6wry_reader_open(db.get())) {
    *error = db->error;
    return lines;
  }
  for (const auto& range : test::ranges_of(db.get())) lines.push_back(test::range_line(range));
  *error = db->error;
  return lines;
}

TEST(Ipv6wry, WhatTheWriterWritesReadsBack) {
  const std::string long_country(40, 'C');
  const std::vector<Row> rows = {
      {"1.0.0.0", "1.0.0.255", "IPv4", "left out"},
      {"2001:db8::", "2001:db8:0:ffff:ffff:ffff:ffff:ffff", long_country.c_str(), "a"},
      {"2001:db8:1::", "2001:db8:1:0:ffff:ffff:ffff:ffff", "\x02mode", "中国"},
      {"2001:db8:2::", "2001:db8:2:0:ffff:ffff:ffff:ffff", long_country.c_str(), "a"},
      {"2001:db8:3::", "2001:db8:3:0:ffff:ffff:ffff:ffff", long_country.c_str(), "b"},
  };
  Ipv6wryWritten written;
  LayerMap map;
  std::string error;
  const std::vector<std::uint8_t> image = build(rows, &written, &map, &error);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(written.moved == 0);
  EXPECT_EQ(written.offset_length, 2u);  // offsets below 2^15
  const std::vector<std::string> expected = {
      "::-2001:db7:ffff:ffff:ffff:ffff:ffff:ffff |",
      "2001:db8::-2001:db8:0:ffff:ffff:ffff:ffff:ffff " + long_country + "|a",
      "2001:db8:1::-2001:db8:1:0:ffff:ffff:ffff:ffff ?mode|中国",  // no leading mode byte
      "2001:db8:1:1::-2001:db8:1:ffff:ffff:ffff:ffff:ffff |",
      "2001:db8:2::-2001:db8:2:0:ffff:ffff:ffff:ffff " + long_country + "|a",
      "2001:db8:2:1::-2001:db8:2:ffff:ffff:ffff:ffff:ffff |",
      "2001:db8:3::-2001:db8:3:0:ffff:ffff:ffff:ffff " + long_country + "|b",
      "2001:db8:3:1::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff |",
  };
  EXPECT_EQ(read_lines(image, &error), expected);
  EXPECT_EQ(error, "");

  // The header, and the sharing: one record per location, and the long
  // country once, its other use a redirect.
  ASSERT_GE(image.size(), kIpv6wryWrittenHeaderSize);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "IPDB");
  EXPECT_EQ(load_le(image.data() + 4, 2), 2u);
  EXPECT_EQ(image[7], 8);
  EXPECT_EQ(image[24], 2);
  EXPECT_EQ(load_le(image.data() + 8, 8), expected.size());
  const std::string bytes(image.begin(), image.end());
  EXPECT_EQ(bytes.find(long_country), bytes.rfind(long_country));
  const std::uint64_t index = load_le(image.data() + 16, 8);
  EXPECT_EQ(load_le(image.data() + index + 1 * 10 + 8, 2),
            load_le(image.data() + index + 4 * 10 + 8, 2));

  // Nothing of IPv6: nothing is written.
  LayerMap only4;
  build({{"1.0.0.0", "1.0.0.255", "A", ""}}, &written, &only4, &error);
  EXPECT_EQ(error, "no IPv6 range to write: an ipv6wry.db holds IPv6 alone");
}

TEST(Ipv6wry, AFirstAddressInsideASlash64MovesTheRestOfIt) {
  const struct {
    const char* note;
    std::vector<Row> rows;
    std::vector<std::string> expected;
    Uint128 moved;
  } cases[] = {
      {"a range on /64 bounds",
       {{"2001:db8::", "2001:db8:0:1:ffff:ffff:ffff:ffff", "A", ""}},
       {"::-2001:db7:ffff:ffff:ffff:ffff:ffff:ffff |",
        "2001:db8::-2001:db8:0:1:ffff:ffff:ffff:ffff A|",
        "2001:db8:0:2::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff |"},
       0},
      {"a range that begins and ends inside one /64",
       {{"2001:db8::10", "2001:db8::1f", "A", ""}},
       {"::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff |"},
       16},
      {"a range that begins inside a /64 and goes on past it",
       {{"2001:db8::8000:0:0:0", "2001:db8:0:1:ffff:ffff:ffff:ffff", "A", ""}},
       {"::-2001:db8::ffff:ffff:ffff:ffff |", "2001:db8:0:1::-2001:db8:0:1:ffff:ffff:ffff:ffff A|",
        "2001:db8:0:2::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff |"},
       Uint128{1} << 63},
      {"a /64 whose first address has the location it keeps",
       {{"2001:db8::", "2001:db8::ff", "A", ""}, {"2001:db8::100", "2001:db8::1ff", "B", ""}},
       {"::-2001:db7:ffff:ffff:ffff:ffff:ffff:ffff |",
        "2001:db8::-2001:db8::ffff:ffff:ffff:ffff A|",
        "2001:db8:0:1::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff |"},
       (Uint128{1} << 64) - 0x100},  // B and the gap after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    Ipv6wryWritten written;
    LayerMap map;
    std::string error;
    const std::vector<std::uint8_t> image = build(c.rows, &written, &map, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(read_lines(image, &error), c.expected);
    EXPECT_TRUE(written.moved == c.moved) << decimal_text(written.moved);
  }
}

// A small sound file, then the same with one thing broken: each is refused
// with its reason, and nothing reads outside the bytes.
TEST(Ipv6wry, RefusesDamagedFilesWithAReason) {
  // Header (24 bytes, version 1), records at 24, index of two entries.
  std::vector<std::uint8_t> good(24, 0);
  std::memcpy(good.data(), "IPDB", 4);
  good[4] = 1;  // version
  good[6] = 3;  // offset length
  good[7] = 8;  // address length
  const auto append = [](std::vector<std::uint8_t>* image, std::string_view bytes) {
    image->insert(image->end(), bytes.begin(), bytes.end());
  };
  append(&good, std::string_view("A\0a\0\x02\x18\0\0b\0", 11));  // records at 24 and 28
  const std::size_t index = good.size();
  store_le(good.data() + 8, 2, 8);
  store_le(good.data() + 16, index, 8);
  good.resize(index + 22);
  store_le(good.data() + index, 0, 8);
  store_le(good.data() + index + 8, 24, 3);
  store_le(good.data() + index + 11, 0x20010db800000000, 8);
  store_le(good.data() + index + 19, 28, 3);
  std::string error;
  const std::vector<std::string> lines = read_lines(good, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"::-2001:db7:ffff:ffff:ffff:ffff:ffff:ffff A|a",
                                      "2001:db8::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff A|b"}));

  // Each case writes `value` into `bytes` bytes at `at` (little-endian).
  test::expect_refusals(good,
                        {
      {"another version", 4, 3, 2, "a version 3 header, which is not read"},
      {"an offset length of 0", 6, 0, 1, "an offset length of 0 bytes"},
      {"an offset length of 9", 6, 9, 1, "an offset length of 9 bytes"},
      {"an address length of 16", 7, 16, 1, "an address length of 16 bytes (4 or 8 are read)"},
      {"no entries", 8, 0, 8, "no index entries"},
      {"a count that wraps a product", 8, 0x2000000000000000, 8,
       "its index runs past the end of the file"},
      {"an index past the end", 16, 1u << 20, 8, "its index runs past the end of the file"},
      {"entries out of order", index + 11, 0, 8, "index entries out of address order (entry 1)"},
      {"a record past the end", index + 8, 1u << 20, 3, "a record offset past the end of the file"},
      {"a redirect to itself", 28, 0x001C02, 3, "redirects that lead to one another over and over"},
      {"a redirect past the end", 29, 0xFFFF, 2, "a redirect past the end of the file"},
      {"a text that is not UTF-8", 24, 0xC3, 1, "a text that is not UTF-8"},
                        },
                        test::Endian::kLittle, [](const std::vector<std::uint8_t>& image) {
                          std::string error;
                          read_lines(image, &error);
                          return error;
                        });

  // The index first, then a text that the file's end cuts short.
  std::vector<std::uint8_t> cut = good;
  cut.resize(24 + 11);
  store_le(cut.data() + 8, 1, 8);
  store_le(cut.data() + 16, 24, 8);
  store_le(cut.data() + 24, 0, 8);
  store_le(cut.data() + 32, 35, 3);
  cut.insert(cut.end(), {'x', 'y'});
  error.clear();
  read_lines(cut, &error);
  EXPECT_EQ(error, "a text that runs past the end of the file");
}

// A version 2 file of 255 fields a record and 3-byte offsets, made by
// hand: `body` at byte 25, then an index of one entry a /64 for each of
// `records` (their offsets).
std::vector<std::uint8_t> file_of_255_fields(const std::vector<std::uint8_t>& body,
                                             const std::vector<std::uint64_t>& records) {
  std::vector<std::uint8_t> image(25, 0);
  std::memcpy(image.data(), "IPDB\x02\x00\x03\x08", 8);
  image[24] = 255;
  image.insert(image.end(), body.begin(), body.end());
  store_le(image.data() + 8, records.size(), 8);
  store_le(image.data() + 16, image.size(), 8);
  for (std::size_t i = 0; i < records.size(); ++i) {
    image.resize(image.size() + 11);
    store_le(image.data() + image.size() - 11, std::uint64_t{i} << 20, 8);
    store_le(image.data() + image.size() - 3, records[i], 3);
  }
  return image;
}

// Files whose records lead to the same bytes over and over: the work of
// reading them stays within a few steps a byte (as counted by the reader,
// not timed), and records that overlap past that are refused.
TEST(Ipv6wry, ReadingTakesAFewStepsAByteWhateverTheRecordsShare) {
  // A chain of 15 redirects to an empty string at 25: with the redirect of
  // a field in place, 16.
  std::vector<std::uint8_t> body;
  const auto redirect = [&body](std::uint64_t to) {
    body.push_back(0x02);
    body.resize(body.size() + 3);
    store_le(body.data() + body.size() - 3, to, 3);
  };
  for (int k = 1; k <= 15; ++k) redirect(k < 15 ? 25 + 4 * k : 25 + 60);
  body.push_back(0);
  const std::uint64_t fields = 25 + body.size();

  // 20,000 entries, each with a record of its own that leads (0x01) to one
  // record of 255 fields, each a chain of 16 redirects: followed anew per
  // entry, 80 million steps.
  std::vector<std::uint8_t> shared = body;
  for (int f = 0; f < 255; ++f) {
    shared.push_back(0x02);
    shared.insert(shared.end(), {25, 0, 0});
  }
  std::vector<std::uint64_t> records;
  for (int i = 0; i < 20000; ++i) {
    records.push_back(25 + shared.size());
    shared.push_back(0x01);
    shared.insert(shared.end(),
                  {static_cast<std::uint8_t>(fields), static_cast<std::uint8_t>(fields >> 8), 0});
  }
  // 20,000 entries whose records begin 4 bytes apart in one run of fields,
  // so that each reads 255 fields of the run, 254 of them its neighbour's.
  std::vector<std::uint8_t> run = body;
  std::vector<std::uint64_t> starts;
  for (int i = 0; i < 20000 + 254; ++i) {
    if (i < 20000) starts.push_back(25 + run.size());
    run.push_back(0x02);
    run.insert(run.end(), {25, 0, 0});
  }
  const struct {
    const char* note;
    std::vector<std::uint8_t> image;
    std::size_t ranges;
    const char* error;
  } cases[] = {
      {"records of their own leading to one", file_of_255_fields(shared, records), 20000, ""},
      {"records that overlap", file_of_255_fields(run, starts), 0,
       "records that overlap one another past the size of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    IpDatabasePtr db = ipv6wry_reader_new(c.image.data(), c.image.size());
    ASSERT_TRUE(ipv6wry_reader_open(db.get())) << db->error;
    const std::vector<test::FamilyRange> ranges = test::ranges_of(db.get());
    EXPECT_EQ(db->error, c.error);
    if (c.ranges != 0) {
      ASSERT_EQ(ranges.size(), c.ranges);
      EXPECT_EQ(ranges.back().country, "");
    }
    EXPECT_LE(ipv6wry_reader_steps(db.get()),
              kIpv6wryStepsPerByte * c.image.size() + kIpv6wryStepsBase);
  }
}

#ifdef IPCONV_NODE_BINARY
// The folder of the npm package whose reader is the oracle, or "".
std::string oracle_package() {
  const std::filesystem::path package = std::filesystem::path(IPCONV_NPM_MODULES) / "ip2region";
  std::error_code failed;
  return std::filesystem::exists(package / "dist" / "lib" / "ipv6.js", failed) ? package.string()
                                                                               : "";
}

// What the oracle finds at the top 64 bits of each address.
std::vector<std::string> oracle_finds(const std::string& package, const std::string& file,
                                      const std::vector<Uint128>& addresses) {
  std::string input;
  for (const Uint128 address : addresses) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(static_cast<std::uint64_t>(address >> 64)));
    input += hex;
    input += '\n';
  }
  return test::node_lines({IPCONV_IPV6WRY_ORACLE_SCRIPT, package, file}, input);
}

// Our texts as the oracle shows them: the country without its spaces.
std::string as_oracle_shows(const std::string& country, const std::string& area) {
  std::string out;
  for (const char c : country) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out += c;
  }
  return out + "\t" + area;
}

TEST(Ipv6wryOracle, AnIndependentReaderFindsWhatWeWrote) {
  const std::string package = oracle_package();
  if (package.empty()) GTEST_SKIP() << "the npm package ip2region is not installed";
  std::minstd_rand random(3);
  const auto random64 = [&random] {
    return std::uint64_t{random() & 0xFFFF} << 48 | std::uint64_t{random() & 0xFFFFFF} << 24 |
           (random() & 0xFFFFFF);
  };
  LayerMap map;
  for (int i = 0; i < 400; ++i) {
    const Uint128 start = Uint128{random64()} << 64;
    const Uint128 end = start + (Uint128{random64() >> (20 + i % 40)} << 64 | ~std::uint64_t{0});
    layer_map_add6(&map, start, end < start ? kUint128Max : end, "C " + std::to_string(i % 13),
                   i % 4 ? "区" + std::to_string(i % 5) : "", TextEncoding::kUtf8);
  }
  layer_map_commit(&map);
  IpDatabasePtr view = layer_map_database(&map, TextEncoding::kUtf8, nullptr, {false, true});
  const std::vector<test::FamilyRange> ranges = test::ranges_of(view.get());
  view = layer_map_database(&map, TextEncoding::kUtf8, nullptr, {false, true});
  test::TempDir dir;
  Ipv6wryWritten written;
  std::string error;
  ASSERT_TRUE(ipv6wry_write(view.get(), dir.path / "ipv6wry.db", &written, &error)) << error;
  EXPECT_TRUE(written.moved == 0);  // every bound on a /64

  std::vector<Uint128> addresses;
  std::vector<std::string> expected;
  for (const test::FamilyRange& range : ranges) {
    const Uint128 inner = range.start + (Uint128{random64()} << 64) % (range.end - range.start + 1);
    for (const Uint128 address : {range.start, inner, range.end}) {
      addresses.push_back(address);
      expected.push_back(as_oracle_shows(range.country, range.area));
    }
  }
  EXPECT_EQ(oracle_finds(package, (dir.path / "ipv6wry.db").string(), addresses), expected);
}

// A published file: read whole, every range's texts as the oracle finds
// them, and written again to the same locations.
TEST(Ipv6wryOracle, ThePublishedFileReadsWholeAndAgrees) {
  const std::string package = oracle_package();
  if (package.empty()) GTEST_SKIP() << "the npm package ip2region is not installed";
  const std::string published = package + "/data/ipv6wry.db";
  DatabaseFile file;
  std::string error;
  ASSERT_TRUE(database_file_open(published, ReadOptions{}, &file, &error)) << error;
  EXPECT_EQ(file.format, format_named("ipv6wry.db"));
  const std::vector<test::FamilyRange> ranges = test::ranges_of(file.db.get());
  EXPECT_EQ(file.db->error, "");
  ASSERT_GT(ranges.size(), 100000u);
  std::vector<Uint128> addresses;
  std::vector<std::string> expected;
  for (const test::FamilyRange& range : ranges) {
    addresses.push_back(range.start);
    expected.push_back(as_oracle_shows(range.country, range.area));
  }
  EXPECT_EQ(oracle_finds(package, published, addresses), expected);

  test::TempDir dir;
  const auto run =
      test::run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "again.ipv6wry.db", published});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  const auto diff =
      test::run_program(dir.path, IPCONV_CHECK_BINARY, {"diff", published, "again.ipv6wry.db"});
  EXPECT_EQ(diff.exit_status, 0) << diff.output;
}
#endif

}  // namespace
}  // namespace ipconv
