// CZDB files: the AES block cipher against FIPS-197, keys, what opening
// tells apart (no key, another's key, an expired key, damage, not a CZDB),
// the ranges and places read back from files of either family made by the
// test-side writer, the probe, and the publisher-compatible readers from
// the npm registry (installed by tools/test) reading what we read.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "base/bytes.h"
#include "czdb/aes128.h"
#include "czdb/czdb_reader.h"
#include "czdb_test_writer.h"
#include "formats/database_file.h"
#include "formats/format_list.h"
#include "location/carriers.h"
#include "location/location_names.h"
#include "test_support.h"
#include <gtest/gtest.h>

namespace ipconv {
namespace {

using test::CzdbFile;
using test::CzdbRow;
using test::CzdbLayout;

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

CzdbKey key_of(const std::string& text = test::kCzdbTestKey) {
  return CzdbKey{test::czdb_test_key_bytes(text)};
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Uint128 ip(const char* text) {
  IpAddress address;
  EXPECT_TRUE(parse_ip_address(text, &address)) << text;
  return address.value;
}

// "START-END country|region|city|district|isp|owner".
std::string range_line(const LocationRange& range) {
  std::string line =
      address_text(range.family, range.start) + "-" + address_text(range.family, range.end) + " ";
  const Field fields[] = {Field::kCountry,  Field::kRegion, Field::kCity,
                          Field::kDistrict, Field::kIsp,    Field::kOwner};
  for (const Field field : fields) {
    if (field != Field::kCountry) line += '|';
    line += range.location[field];
  }
  return line;
}

CzdbOpenResult open(const std::vector<std::uint8_t>& bytes, CzdbReader* reader, std::string* why,
                    const CzdbKey* key, std::int64_t now = kNow) {
  return czdb_open(bytes.data(), bytes.size(), key, now, reader, why);
}

// Every range read, as lines; the reader's error (or why it did not open)
// in `*error`.
std::vector<std::string> read_lines(const std::vector<std::uint8_t>& bytes, std::string* error,
                                    CzdbInfo* info = nullptr) {
  const CzdbKey key = key_of();
  CzdbReader reader;
  error->clear();
  if (open(bytes, &reader, error, &key) != CzdbOpenResult::kOpened) return {};
  if (info != nullptr) *info = reader.info;
  std::vector<std::string> lines;
  LocationRange range;
  while (czdb_next(&reader, &range)) lines.push_back(range_line(range));
  *error = czdb_error(&reader);
  return lines;
}

CzdbRow row(const char* start, const char* end, std::vector<std::string> geo, std::string text) {
  return {ip(start), ip(end), std::move(geo), std::move(text)};
}

// IPv4 ranges as the public files hold them: one joined geo column, places
// and records shared by several ranges, gaps, a range without data, and
// pages of three index blocks (the last page one block).
CzdbLayout public_ipv4() {
  CzdbLayout layout;
  layout.rows = {
      row("1.0.1.0", "1.0.1.255", {"中国–福建"}, "电信"),
      row("1.0.2.0", "1.0.3.255", {"中国–福建"}, "电信"),
      row("1.0.8.0", "1.0.15.255", {"中国–广东"}, "电信"),
      row("1.2.2.0", "1.2.3.255", {"中国–北京–北京–海淀区"}, "北龙中网(北京)科技有限公司"),
      row("1.2.4.0", "1.2.7.255", {"中国–北京–北京"}, "ignored"),
      row("1.8.0.0", "1.8.255.255", {"中国–北京–北京"}, "联通"),
      row("14.1.96.0", "14.1.99.255", {"中国–香港"}, "CloudIE数据中心"),
      row("14.1.108.0", "14.1.111.255", {"中国–云南"}, ""),
      row("27.0.188.0", "27.0.191.255", {"日本"}, ""),
      row("36.192.0.0", "36.247.255.255", {"中国–北京–北京"}, "中移铁通"),
      row("42.83.64.0", "42.83.79.255", {"中国–广东–广州"}, "电信/天翼云计算数据中心"),
      row("255.255.255.0", "255.255.255.255", {"保留地址"}, "IANA"),
  };
  layout.rows[4].no_data = true;
  return layout;
}

const std::vector<std::string> kPublicIpv4Lines = {
    "1.0.1.0-1.0.1.255 中国|福建|||电信|",
    "1.0.2.0-1.0.3.255 中国|福建|||电信|",
    "1.0.8.0-1.0.15.255 中国|广东|||电信|",
    "1.2.2.0-1.2.3.255 中国|北京|北京|海淀区||北龙中网(北京)科技有限公司",
    "1.8.0.0-1.8.255.255 中国|北京|北京||联通|",
    "14.1.96.0-14.1.99.255 中国|香港||||CloudIE数据中心",
    "14.1.108.0-14.1.111.255 中国|云南||||",
    "27.0.188.0-27.0.191.255 日本|||||",
    "36.192.0.0-36.247.255.255 中国|北京|北京||中移铁通|",
    "42.83.64.0-42.83.79.255 中国|广东|广州|||电信/天翼云计算数据中心",
    "255.255.255.0-255.255.255.255 保留地址|||||IANA",
};

CzdbLayout public_ipv6() {
  CzdbLayout layout;
  layout.family = Family::kIpv6;
  layout.blocks_per_page = 2;
  layout.rows = {
      row("::", "::ffff", {"保留地址"}, ""),
      row("2001:250::", "2001:250:ffff:ffff:ffff:ffff:ffff:ffff", {"中国–北京–北京"}, "教育网"),
      row("2001:251::", "2001:251::ffff", {"中国–北京–北京"}, "教育网"),
      row("2408:8000::", "2408:8000:ffff:ffff:ffff:ffff:ffff:ffff", {"中国–广东–广州"}, "联通"),
      row("240e::", "240e:ff:ffff:ffff:ffff:ffff:ffff:ffff", {"中国–广东"}, "电信"),
      row("ffff:ffff::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"未知"}, "x"),
  };
  return layout;
}

const std::vector<std::string> kPublicIpv6Lines = {
    "::-::ffff 保留地址|||||",
    "2001:250::-2001:250:ffff:ffff:ffff:ffff:ffff:ffff 中国|北京|北京||教育网|",
    "2001:251::-2001:251::ffff 中国|北京|北京||教育网|",
    "2408:8000::-2408:8000:ffff:ffff:ffff:ffff:ffff:ffff 中国|广东|广州||联通|",
    "240e::-240e:ff:ffff:ffff:ffff:ffff:ffff:ffff 中国|广东|||电信|",
    "ffff:ffff::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 未知|||||x",
};

TEST(Aes128, Fips197KnownAnswers) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      // FIPS-197 appendix B, the cipher example.
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
      // Appendix C.1, AES-128.
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Aes128Key key;
    aes128_expand_key(from_hex(c.key).data(), &key);
    std::uint8_t out[kAesBlockSize];
    aes128_decrypt_block(key, from_hex(c.cipher).data(), out);
    EXPECT_EQ(test::hex({out, out + kAesBlockSize}), test::hex(from_hex(c.plain)));
    test::aes128_encrypt_block(key, from_hex(c.plain).data(), out);
    EXPECT_EQ(test::hex({out, out + kAesBlockSize}), test::hex(from_hex(c.cipher)));
  }
  // Appendix A.1: the last round key of the expansion.
  Aes128Key key;
  aes128_expand_key(from_hex("2b7e151628aed2a6abf7158809cf4f3c").data(), &key);
  EXPECT_EQ(test::hex({key.round_keys.end() - 16, key.round_keys.end()}),
            test::hex(from_hex("d014f9a8c9ee2589e13f0cc8b6630ca6")));
}

TEST(CzdbKey, TakesBase64OfSixteenBytes) {
  const std::string key = test::kCzdbTestKey;
  const std::string unpadded = key.substr(0, key.size() - 2);
  for (const std::string& text : {key, " \t" + key + "\r\n", unpadded}) {
    CzdbKey parsed;
    std::string why;
    EXPECT_TRUE(czdb_key_of_text(text, &parsed, &why)) << why;
    EXPECT_EQ(test::hex(parsed.bytes), test::hex(from_hex("5c1da2479e03f1682bd4708e36c915ab")));
  }
  const struct {
    std::string text;
    const char* why;
  } bad[] = {
      {"", "the key is not base64 (its length does not fit)"},
      {"   \n", "the key is not base64 (its length does not fit)"},
      {key.substr(0, 11) + " " + key.substr(12),
       "the key is not base64 (it holds a character outside base64's)"},
      {key.substr(0, 5) + "*" + key.substr(6),
       "the key is not base64 (it holds a character outside base64's)"},
      {key + "=", "the key is not base64 (its length does not fit)"},
      {key.substr(0, 21), "the key is not base64 (its length does not fit)"},
      {key.substr(0, 22) + "=", "the key is not base64 (its length does not fit)"},
      {"QUJD", "the key is 3 bytes where a CZDB key is 16"},
      {"QUJDREVGR0hJSktMTU5PUFFSU1RV", "the key is 21 bytes where a CZDB key is 16"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    CzdbKey parsed;
    std::string why;
    EXPECT_FALSE(czdb_key_of_text(b.text, &parsed, &why));
    EXPECT_EQ(why, b.why);
  }
}

// What opening tells apart before the database is read: the answer, the
// reason, and the expiry date shown.
TEST(CzdbOpen, TellsKeysDatesAndStrangersApart) {
  const CzdbKey key = key_of();
  const CzdbKey foreign = key_of(test::kCzdbForeignKey);
  const CzdbKey short_key{{1, 2, 3}};
  const auto layout_with = [](auto change) {
    CzdbLayout layout = public_ipv4();
    change(&layout);
    return test::czdb_test_file(layout).bytes;
  };
  const std::vector<std::uint8_t> good = test::czdb_test_file(public_ipv4()).bytes;
  const std::vector<std::uint8_t> expiring = layout_with([](CzdbLayout* s) { s->expiry = 260325; });
  std::vector<std::uint8_t> big_client = good;
  store_le32(big_client.data() + 4, 4096);
  std::vector<std::uint8_t> odd_block = good;
  store_le32(odd_block.data() + 8, 24);
  const struct {
    const char* note;
    std::vector<std::uint8_t> bytes;
    const CzdbKey* key;
    std::int64_t now;
    CzdbOpenResult result;
    const char* why;
    const char* expiry;
  } cases[] = {
      {"opened", good, &key, kNow, CzdbOpenResult::kOpened, "", "2099-12-31"},
      {"no key", good, nullptr, kNow, CzdbOpenResult::kNoKey, "no key was given", ""},
      {"another client's key", good, &foreign, kNow, CzdbOpenResult::kWrongKey,
       "its encrypted header block does not decrypt with the key", ""},
      {"a key of 3 bytes", good, &short_key, kNow, CzdbOpenResult::kWrongKey, "a key of 3 bytes",
       ""},
      {"the client id outside is not the one inside",
       layout_with([](CzdbLayout* s) { s->client_id = 8; }), &key, kNow, CzdbOpenResult::kWrongKey,
       "its encrypted header block does not decrypt with the key", ""},
      {"no calendar date inside", layout_with([](CzdbLayout* s) { s->expiry = 250229; }), &key, kNow,
       CzdbOpenResult::kWrongKey, "its encrypted header block does not decrypt with the key", ""},
      {"the last day it may be used", expiring, &key, 1774483199, CzdbOpenResult::kOpened, "",
       "2026-03-25"},
      {"the day after", expiring, &key, 1774483200, CzdbOpenResult::kExpired,
       "its key expired on 2026-03-25", "2026-03-25"},
      {"a leap day", layout_with([](CzdbLayout* s) { s->expiry = 280229; }), &key, kNow,
       CzdbOpenResult::kOpened, "", "2028-02-29"},
      {"a client id of 13 bits", big_client, &key, kNow, CzdbOpenResult::kNotCzdb,
       "no CZDB header (a client id below 4096 and an encrypted block of 16 to 1024 bytes)", ""},
      {"an encrypted block of 24 bytes", odd_block, &key, kNow, CzdbOpenResult::kNotCzdb,
       "no CZDB header (a client id below 4096 and an encrypted block of 16 to 1024 bytes)", ""},
      {"eleven bytes",
       {good.begin(), good.begin() + 11},
       &key,
       kNow,
       CzdbOpenResult::kNotCzdb,
       "no CZDB header (a client id below 4096 and an encrypted block of 16 to 1024 bytes)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    CzdbReader reader;
    std::string why;
    EXPECT_EQ(open(c.bytes, &reader, &why, c.key, c.now), c.result);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(reader.info.expiry, c.expiry);
    EXPECT_EQ(why.find(test::kCzdbTestKey.substr(0, 8)), std::string::npos);
  }
}

// Each field of the database's header and index broken in turn: refused
// with the reason, never read past.
TEST(CzdbOpen, RefusesDamagedStructureWithTheReason) {
  const CzdbFile f = test::czdb_test_file(public_ipv4());
  const std::size_t db_size = f.bytes.size() - f.base;
  const std::size_t first = f.first_block - f.base;
  const std::size_t block = kCzdbBlockSize4;
  const auto entry = [&](std::size_t i) { return f.header_index + i * kCzdbHeaderEntrySize; };
  const auto at_block = [&](std::size_t i) { return f.first_block + i * block; };
  const struct {
    const char* note;
    std::size_t at;
    std::uint64_t value;
    unsigned width;  // bytes, little-endian; 0: cut the file to `at` bytes
    std::string why;
  } cases[] = {
      {"cut inside the encrypted block", 30, 0, 0, "cut short inside its encrypted header block"},
      {"cut inside the random bytes", 46, 0, 0, "cut short inside its header"},
      {"cut inside the super part", f.base + 9, 0, 0, "cut short inside its header"},
      {"cut before the geo map ends", f.bytes.size() - 1, 0, 0,
       "a database size of " + std::to_string(db_size) + " bytes where " +
           std::to_string(db_size - 1) + " follow its header"},
      {"an IPv6 type byte of 2", f.base, 2, 1, "an unknown database type 2"},
      {"a size one past", f.base + 1, db_size + 1, 4,
       "a database size of " + std::to_string(db_size + 1) + " bytes where " +
           std::to_string(db_size) + " follow its header"},
      {"a header index of part entries", f.base + 9, 30, 4,
       "a header index of 30 bytes, not whole entries of 20"},
      {"a header index over the blocks", f.base + 9, (first + 19) / 20 * 20, 4,
       "a header index that runs into its index blocks"},
      {"a last block between blocks", f.base + 13, first + block + 5, 4,
       "a last index block that is not whole blocks after the first"},
      {"a last block before the first", f.base + 13, first - block, 4,
       "a last index block that is not whole blocks after the first"},
      {"a last block at the end", f.base + 13, first + (db_size - first) / block * block, 4,
       "index blocks that run past the end of the file"},
      {"an empty header index", entry(0) + 16, 0, 4, "an empty header index"},
      {"entry 0 on the second block", entry(0) + 16, first + block, 4,
       "a header index entry 0 that does not name an index block after the one before"},
      {"entry 1 between blocks", entry(1) + 16, first + 3 * block + 1, 4,
       "a header index entry 1 that does not name an index block after the one before"},
      {"entry 2 before entry 1", entry(2) + 16, first + 2 * block, 4,
       "a header index entry 2 that does not name an index block after the one before"},
      {"entry 2 past the last block", entry(2) + 16, first + 12 * block, 4,
       "a header index entry 2 that does not name an index block after the one before"},
      {"entry 1's address", entry(1) + 3, 1, 1,
       "a header index entry 1 whose address is not its index block's first"},
      // Addresses are big-endian: 1.0.9.0, inside block 2.
      {"block 3 starts inside block 2", at_block(3), 0x00090001, 4,
       "index block 3 that does not come after the one before it"},
      {"block 1 ends before it starts", at_block(1) + 4, 0xFF010001, 4,  // 1.0.1.255
       "index block 1 that does not come after the one before it"},
      {"block 5's record past the end", at_block(5) + 8, db_size - 1, 4,
       "index block 5 whose record runs past the end"},
      {"a geo map one byte longer", f.columns + 4, f.bytes.size() - f.geo_map + 1, 4,
       "a geo map that runs past the end"},
  };
  const CzdbKey key = key_of();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::uint8_t> bytes = f.bytes;
    if (c.width == 0) {
      bytes.resize(c.at);
    } else if (c.width == 1) {
      bytes[c.at] = static_cast<std::uint8_t>(c.value);
    } else {
      store_le(bytes.data() + c.at, c.value, c.width);
    }
    CzdbReader reader;
    std::string why;
    EXPECT_EQ(open(bytes, &reader, &why, &key), CzdbOpenResult::kDamaged);
    EXPECT_EQ(why, c.why);
  }
}

TEST(CzdbOpen, NoCutOfTheFileOpens) {
  const std::vector<std::uint8_t> whole = test::czdb_test_file(public_ipv4()).bytes;
  const CzdbKey key = key_of();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    CzdbReader reader;
    std::string why;
    const CzdbOpenResult result = open(cut, &reader, &why, &key);
    EXPECT_TRUE(result == CzdbOpenResult::kDamaged || result == CzdbOpenResult::kNotCzdb)
        << size << " bytes: " << why;
  }
}

TEST(CzdbRead, PublicFilesOfBothFamiliesReadBack) {
  std::string error;
  CzdbInfo info;
  EXPECT_EQ(read_lines(test::czdb_test_file(public_ipv4()).bytes, &error, &info), kPublicIpv4Lines);
  EXPECT_EQ(error, "");
  EXPECT_EQ(info.version, 20250103u);
  EXPECT_EQ(info.family, Family::kIpv4);
  EXPECT_EQ(info.ranges, 11u);
  EXPECT_EQ(info.expiry, "2099-12-31");
  ASSERT_EQ(info.columns.size(), 1u);
  EXPECT_EQ(info.columns[0].number, 0u);
  EXPECT_EQ(info.columns[0].fields, "country–region–city–district");

  EXPECT_EQ(read_lines(test::czdb_test_file(public_ipv6()).bytes, &error, &info), kPublicIpv6Lines);
  EXPECT_EQ(error, "");
  EXPECT_EQ(info.family, Family::kIpv6);
  EXPECT_EQ(info.ranges, 6u);
}

// The shapes of places: several columns (some not selected), more than
// four, and files without a geo map whose records hold the whole location.
TEST(CzdbRead, PlacesOfSeveralColumnsAndNone) {
  CzdbLayout columns;
  columns.column_selection = 0b11010;  // columns 0, 2 and 3
  columns.rows = {
      row("1.0.0.0", "1.0.0.255", {"中国", "CN", "广东", "深圳"}, "电信"),
      row("1.0.1.0", "1.0.1.255", {"中国", "CN", "", "深圳"}, "某公司"),
      row("1.0.2.0", "1.0.2.255", {"美国", "US"}, ""),
  };
  CzdbLayout many = columns;
  many.column_selection = 0b1111110;
  many.rows = {row("2.0.0.0", "2.0.0.255", {"中国", "广东", "深圳", "南山区", "粤海街道", "x"},
                   "联通/鹏博士宽带")};
  CzdbLayout none = columns;
  none.column_selection = 0;
  none.rows = {
      row("1.64.0.0", "1.64.255.255", {}, "中国–香港\t电讯盈科有限公司"),
      row("10.0.0.0", "10.255.255.255", {}, "局域网"),
      row("11.0.0.0", "11.0.0.255", {}, "美国–加利福尼亚州\t\t多余"),
  };
  const struct {
    const char* note;
    CzdbLayout layout;
    std::vector<std::string> lines;
    std::vector<std::string> columns;
  } cases[] = {
      {"three of four columns",
       columns,
       {"1.0.0.0-1.0.0.255 中国|广东|深圳||电信|", "1.0.1.0-1.0.1.255 中国||深圳|||某公司",
        "1.0.2.0-1.0.2.255 美国|||||"},
       {"0 country", "2 region", "3 city"}},
      {"six columns",
       many,
       {"2.0.0.0-2.0.0.255 中国|广东|深圳|南山区–粤海街道–x|联通/鹏博士宽带|"},
       {"0 country", "1 region", "2 city", "3 district", "4 district", "5 district"}},
      {"no geo map",
       none,
       {"1.64.0.0-1.64.255.255 中国|香港||||电讯盈科有限公司",
        "10.0.0.0-10.255.255.255 局域网|||||", "11.0.0.0-11.0.0.255 美国|加利福尼亚州||||\t多余"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::string error;
    CzdbInfo info;
    EXPECT_EQ(read_lines(test::czdb_test_file(c.layout).bytes, &error, &info), c.lines);
    EXPECT_EQ(error, "");
    std::vector<std::string> names;
    for (const CzdbColumn& column : info.columns) {
      names.push_back(std::to_string(column.number) + " " + column.fields);
    }
    EXPECT_EQ(names, c.columns);
  }
}

TEST(CzdbRead, SplitsPlacesAndTellsCarriersFromOwners) {
  const struct {
    const char* place;
    const char* rest;
    const char* fields;  // country|region|city|district|isp|owner
  } cases[] = {
      {"中国–香港", "电讯盈科有限公司", "中国|香港||||电讯盈科有限公司"},
      {"中国–北京–北京–海淀区", "联通", "中国|北京|北京|海淀区|联通|"},
      {"中国–北京–北京–海淀区–中关村", "", "中国|北京|北京|海淀区–中关村||"},
      {"中国––北京", "", "中国||北京|||"},
      {"中国-香港", "", "中国-香港|||||"},  // a hyphen is no en dash
      {"", "移动", "||||移动|"},
      {"中国", "中国电信", "中国||||中国电信|"},
      {"中国", "广东电信ADSL", "中国||||广东电信ADSL|"},
      {"中国", "黑龙江省联通", "中国||||黑龙江省联通|"},
      {"中国", "鹏博士宽带", "中国||||鹏博士宽带|"},
      {"中国", "鹏博士BGP", "中国||||鹏博士BGP|"},
      {"中国", "广电网", "中国||||广电网|"},
      {"中国", "广东有线", "中国||||广东有线|"},
      {"中国", "有线宽带", "中国||||有线宽带|"},
      {"中国", "长城宽带", "中国||||长城宽带|"},
      {"中国", "中移铁通", "中国||||中移铁通|"},
      {"中国", "联通/鹏博士宽带", "中国||||联通/鹏博士宽带|"},
      {"中国", "教育网/暨南大学", "中国|||||教育网/暨南大学"},
      {"中国", "电信/", "中国|||||电信/"},
      {"中国", "电信通信", "中国|||||电信通信"},
      {"中国", "网宿科技", "中国|||||网宿科技"},
      {"中国", "阿里云", "中国|||||阿里云"},
      {"中国", "广东省深圳市电信", "中国|||||广东省深圳市电信"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.place) + " / " + c.rest);
    LocationRange range;
    czdb_split_location(c.place, c.rest, &range.location);
    const std::string line = range_line(range);
    EXPECT_EQ(line.substr(line.find(' ') + 1), c.fields);
  }
}

TEST(CzdbRead, FindsTheRangeOfAnAddress) {
  const std::vector<std::uint8_t> v4 = test::czdb_test_file(public_ipv4()).bytes;
  const std::vector<std::uint8_t> v6 = test::czdb_test_file(public_ipv6()).bytes;
  const CzdbKey key = key_of();
  CzdbReader r4, r6;
  std::string why;
  ASSERT_EQ(open(v4, &r4, &why, &key), CzdbOpenResult::kOpened) << why;
  ASSERT_EQ(open(v6, &r6, &why, &key), CzdbOpenResult::kOpened) << why;
  const struct {
    CzdbReader* reader;
    const char* address;
    const char* line;  // "" for none
  } cases[] = {
      {&r4, "1.0.1.0", "1.0.1.0-1.0.1.255 中国|福建|||电信|"},
      {&r4, "1.0.3.255", "1.0.2.0-1.0.3.255 中国|福建|||电信|"},
      {&r4, "1.0.12.34", "1.0.8.0-1.0.15.255 中国|广东|||电信|"},
      {&r4, "42.83.64.0", "42.83.64.0-42.83.79.255 中国|广东|广州|||电信/天翼云计算数据中心"},
      {&r4, "255.255.255.255", "255.255.255.0-255.255.255.255 保留地址|||||IANA"},
      {&r4, "0.0.0.0", ""},
      {&r4, "1.0.0.255", ""},
      {&r4, "1.0.4.0", ""},
      {&r4, "1.2.5.5", ""},  // a block without data
      {&r4, "255.255.254.255", ""},
      {&r6, "::", "::-::ffff 保留地址|||||"},
      {&r6, "2001:250:1::1",
       "2001:250::-2001:250:ffff:ffff:ffff:ffff:ffff:ffff 中国|北京|北京||教育网|"},
      {&r6, "2001:251::ffff", "2001:251::-2001:251::ffff 中国|北京|北京||教育网|"},
      {&r6, "2001:251::1:0", ""},
      {&r6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       "ffff:ffff::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 未知|||||x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    LocationRange range;
    const bool found = czdb_find(c.reader, ip(c.address), &range);
    EXPECT_EQ(found ? range_line(range) : "", c.line);
  }
  LocationRange range;
  EXPECT_FALSE(czdb_find(&r4, Uint128{1} << 32, &range));  // past IPv4
  EXPECT_EQ(czdb_error(&r4), "");
}

// Records and places broken in turn: the file opens, and reading stops at
// the first range that names them, with the reason.
TEST(CzdbRead, StopsAtABrokenRecordOrPlace) {
  const CzdbLayout layout = public_ipv4();
  const CzdbFile f = test::czdb_test_file(layout);
  const std::vector<std::uint8_t> key = test::czdb_test_key_bytes(test::kCzdbTestKey);
  // Row 2's record: 0xCE, its geo reference (big-endian), then its text.
  const std::size_t record = f.base + f.pointers[2];
  const std::size_t place = f.references[2] & 0xFFFFFF;
  const auto geo_byte = [&](std::size_t i, std::uint8_t plain) {
    return std::pair{f.geo_map + i, static_cast<std::uint8_t>(plain ^ key[i % key.size()])};
  };
  const std::size_t map_size = f.bytes.size() - f.geo_map;
  const struct {
    const char* note;
    std::vector<std::pair<std::size_t, std::uint8_t>> pokes;
    const char* why;
  } cases[] = {
      {"a nil for the reference",
       {{record, 0xC0}},
       "index block 2: a data record that is not a geo reference and a text"},
      {"a negative reference",
       {{record, 0xD2}, {record + 1, 0x80}},
       "index block 2: a data record that is not a geo reference and a text"},
      {"a text longer than the record",
       {{record + 5, 0xA9}},
       "index block 2: a data record that is not a geo reference and a text"},
      {"a text that is not UTF-8",
       {{record + 6, 0xFF}},
       "index block 2: a data record whose text is not UTF-8"},
      {"a reference past the map",
       {{record + 2, static_cast<std::uint8_t>(map_size >> 16)},
        {record + 3, static_cast<std::uint8_t>(map_size >> 8)},
        {record + 4, static_cast<std::uint8_t>(map_size)}},
       "index block 2: a geo reference past the end of the geo map"},
      {"a place that is no array",
       {geo_byte(place, 0xA1)},
       "index block 2: a place in the geo map that is not an array"},
      {"a place of more columns than bytes",
       {geo_byte(place, 0xDD)},
       "index block 2: a place in the geo map that is not an array"},
      {"a column that is no string",
       {geo_byte(place + 1, 0xC0)},
       "index block 2: a geo column that is not a string"},
      {"a column that is not UTF-8",
       {geo_byte(place + 2, 0xC0)},
       "index block 2: a geo column that is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::uint8_t> bytes = f.bytes;
    for (const auto& [at, value] : c.pokes) bytes[at] = value;
    std::string error;
    const std::vector<std::string> lines = read_lines(bytes, &error);
    EXPECT_EQ(lines,
              std::vector<std::string>(kPublicIpv4Lines.begin(), kPublicIpv4Lines.begin() + 2));
    EXPECT_EQ(error, c.why);
  }
  CzdbLayout no_map = layout;
  no_map.column_selection = 0;
  std::string error;
  EXPECT_EQ(read_lines(test::czdb_test_file(no_map).bytes, &error), std::vector<std::string>{});
  EXPECT_EQ(error, "index block 0: a geo reference in a file without a geo map");
}

// The worst shape for memory: every range names its own reference to a
// place of 28 one-letter columns, all selected, so that each keeps a
// joined district; what the reader keeps stays within 32 bytes for each
// byte of the file (the bound its header states).
TEST(CzdbRead, JoinedPlacesStayWithinTheirBound) {
  CzdbLayout layout;
  layout.column_selection = 0xFFFFFFFE;
  std::vector<std::string> columns;
  for (int i = 0; i < 28; ++i) columns.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  for (std::uint32_t i = 0; i < 600; ++i) {
    std::vector<std::string> place = columns;
    place[0] = std::to_string(i / 190);  // a new place every 190 ranges
    CzdbRow r{Uint128{i} * 256, Uint128{i} * 256 + 255, place, ""};
    r.reference_slack = static_cast<std::uint8_t>(i % 190);
    layout.rows.push_back(r);
  }
  // A long place last, for the slack of the places before it to read into.
  layout.rows.push_back({Uint128{600} * 256, Uint128{600} * 256, {std::string(240, 'z')}, ""});
  const std::vector<std::uint8_t> bytes = test::czdb_test_file(layout).bytes;
  const CzdbKey key = key_of();
  CzdbReader reader;
  std::string why;
  ASSERT_EQ(open(bytes, &reader, &why, &key), CzdbOpenResult::kOpened) << why;
  LocationRange range;
  std::size_t ranges = 0;
  while (czdb_next(&reader, &range)) ++ranges;
  EXPECT_EQ(czdb_error(&reader), "");
  EXPECT_EQ(ranges, 601u);
  ASSERT_TRUE(czdb_find(&reader, 599 * 256, &range));
  EXPECT_EQ(range.location[Field::kDistrict], "d–e–f–g–h–i–j–k–l–m–n–o–p–q–r–s–t–u–v–w–x–y–z–a–b");
  ASSERT_EQ(reader.joined.size(), 600u);
  // A map node: the string, the key, the link and the hash, and what the
  // allocator adds to each of the two blocks.
  std::size_t kept = reader.geo_map.capacity() +
                     (2 * reader.record_checked.size() + reader.place_checked.size()) / 8;
  for (const auto& [reference, text] : reader.joined) {
    kept += sizeof(text) + 4 + 2 * sizeof(void*) + 2 * 16 +
            (text.capacity() > 15 ? text.capacity() + 1 : 0);
  }
  EXPECT_LE(kept, 32 * bytes.size());
}

TEST(CzdbProbe, KnowsACzdbByItsStructure) {
  const CzdbFile f = test::czdb_test_file(public_ipv4());
  const std::vector<std::uint8_t>& bytes = f.bytes;
  EXPECT_EQ(czdb_probe(bytes.data(), bytes.size(), bytes.size()), kCzdbProbeIndexChecked);
  EXPECT_EQ(czdb_probe(bytes.data(), f.header_index + 10, bytes.size()), kCzdbProbeConsistent);
  EXPECT_EQ(czdb_probe(bytes.data(), 40, bytes.size()), kCzdbProbeWeak);
  EXPECT_EQ(czdb_probe(bytes.data(), bytes.size(), bytes.size() + 1), kCzdbProbeWeak);
  EXPECT_EQ(czdb_probe(bytes.data(), 11, bytes.size()), 0);

  // Files of the formats beside it: no CZDB header.
  const std::string csv = "start,end,country,area\n1.0.0.0,1.0.0.255,中国,电信\n";
  std::vector<std::vector<std::uint8_t>> others = {
      test::worked_example_image(),
      test::output_file_of(std::vector<test::FakeRecord>{{0, 0xFFFFFFFF, "中国", "电信"}}),
      std::vector<std::uint8_t>(csv.begin(), csv.end()),
      std::vector<std::uint8_t>(4096, 0),
  };
  for (const auto& entry : std::filesystem::directory_iterator(test::test_data_path("mmdb"))) {
    std::ifstream in(entry.path(), std::ios::binary);
    others.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const auto& other : others) {
    EXPECT_EQ(czdb_probe(other.data(), other.size(), other.size()), 0) << test::hex(
        {other.begin(), other.begin() + std::min<long>(16, static_cast<long>(other.size()))});
  }

  // And no other format claims a CZDB.
  const ProbeInput input{bytes.data(), bytes.size(), bytes.data(), bytes.size(), bytes.size()};
  for (const Format* format : all_formats()) {
    if (format->probe == nullptr || std::string_view(format->name) == "CZDB") continue;
    EXPECT_LT(format->probe(input), kProbeConfident) << format->name;
  }
}

// --- CZDB as a format of ipconv-build and ipconv-check --------------------

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

ReadOptions with_key(const std::string& key = test::kCzdbTestKey) {
  ReadOptions options;
  options.values.set("--key", key);
  return options;
}

// "START-END PLACE|AREA FIELDS" of a record (the fields as range_line
// gives them), or "START-END (no data)".
std::string record_line(const DatabaseFile& file, const IpRecord& record) {
  const std::string range = record_range_text(record);
  if (!database_file_covers(&file, record)) return range + " (no data)";
  LocationRange fields;
  if (record.location != nullptr) fields.location = *record.location;
  const std::string line = range_line(fields);
  return range + " " + record.country + "|" + record.area + line.substr(line.find(' '));
}

// Through the format's database object: every range, those without data
// between, the place and area as two texts beside the fields; a search
// between two steps of the walk leaves what the walk handed out, and
// ranges of one text key have one location.
TEST(CzdbFormat, HandsOutTwoTextsFieldsAndRangesWithoutData) {
  DatabaseFile file;
  std::string error;
  ASSERT_TRUE(test::open_database_bytes(test::czdb_test_file(public_ipv4()).bytes, &file, &error,
                                        "v4.czdb", with_key()))
      << error;
  EXPECT_STREQ(file.format->name, "CZDB");
  EXPECT_EQ(file.db->version, 20250103u);
  std::vector<std::string> lines;
  std::map<std::uint32_t, std::string> location_of_key;
  IpRecord record{};
  while (database_file_get(&file, &record, &error)) {
    const std::string line = record_line(file, record);
    if (record.text_key != kUnknownTexts) {
      const std::string location = line.substr(line.find(' ') + 1);
      EXPECT_EQ(location_of_key.try_emplace(record.text_key, location).first->second, location);
    }
    IpRecord found{};
    IpAddress address;
    ASSERT_TRUE(parse_ip_address("42.83.70.1", &address));
    ASSERT_TRUE(database_file_find(&file, address, &found));
    EXPECT_EQ(record_line(file, found),
              "42.83.64.0-42.83.79.255 中国–广东–广州|电信/天翼云计算数据中心 "
              "中国|广东|广州|||电信/天翼云计算数据中心");
    EXPECT_EQ(record_line(file, record), line);
    lines.push_back(line);
  }
  EXPECT_EQ(error, "");
  const std::vector<std::string> expected = {
      "0.0.0.0-1.0.0.255 (no data)",
      "1.0.1.0-1.0.1.255 中国–福建|电信 中国|福建|||电信|",
      "1.0.2.0-1.0.3.255 中国–福建|电信 中国|福建|||电信|",
      "1.0.4.0-1.0.7.255 (no data)",
      "1.0.8.0-1.0.15.255 中国–广东|电信 中国|广东|||电信|",
      "1.0.16.0-1.2.1.255 (no data)",
      "1.2.2.0-1.2.3.255 中国–北京–北京–海淀区|北龙中网(北京)科技有限公司 "
      "中国|北京|北京|海淀区||北龙中网(北京)科技有限公司",
      "1.2.4.0-1.7.255.255 (no data)",  // a block without data, and a gap
      "1.8.0.0-1.8.255.255 中国–北京–北京|联通 中国|北京|北京||联通|",
      "1.9.0.0-14.1.95.255 (no data)",
      "14.1.96.0-14.1.99.255 中国–香港|CloudIE数据中心 中国|香港||||CloudIE数据中心",
      "14.1.100.0-14.1.107.255 (no data)",
      "14.1.108.0-14.1.111.255 中国–云南| 中国|云南||||",
      "14.1.112.0-27.0.187.255 (no data)",
      "27.0.188.0-27.0.191.255 日本| 日本|||||",
      "27.0.192.0-36.191.255.255 (no data)",
      "36.192.0.0-36.247.255.255 中国–北京–北京|中移铁通 中国|北京|北京||中移铁通|",
      "36.248.0.0-42.83.63.255 (no data)",
      "42.83.64.0-42.83.79.255 中国–广东–广州|电信/天翼云计算数据中心 "
      "中国|广东|广州|||电信/天翼云计算数据中心",
      "42.83.80.0-255.255.254.255 (no data)",
      "255.255.255.0-255.255.255.255 保留地址|IANA 保留地址|||||IANA",
  };
  EXPECT_EQ(lines, expected);
}

// The place as one text from each shape of file: one column as stored,
// several joined by en dashes as the public files join theirs, and a
// record that holds the whole location.
TEST(CzdbFormat, MakesOnePlaceOfEveryShape) {
  CzdbLayout columns;
  columns.column_selection = 0b11010;  // columns 0, 2 and 3
  columns.rows = {
      row("1.0.0.0", "1.0.0.255", {"中国", "CN", "广东", "深圳"}, "电信"),
      row("1.0.1.0", "1.0.1.255", {"中国", "CN", "", "深圳"}, "某公司"),
      row("1.0.2.0", "1.0.2.255", {"美国", "US", "", ""}, ""),
  };
  CzdbLayout many = columns;
  many.column_selection = 0b1111110;
  many.rows = {row("2.0.0.0", "2.0.0.255", {"中国", "广东", "深圳", "南山区", "粤海街道", "x"},
                   "联通/鹏博士宽带")};
  CzdbLayout none = columns;
  none.column_selection = 0;
  none.rows = {
      row("1.64.0.0", "1.64.255.255", {}, "中国–香港\t电讯盈科有限公司"),
      row("10.0.0.0", "10.255.255.255", {}, "局域网"),
      row("11.0.0.0", "11.0.0.255", {}, "美国–加利福尼亚州\t\t多余"),
  };
  CzdbLayout trailing;  // one column, as stored, dash and all
  trailing.rows = {row("3.0.0.0", "3.0.0.255", {"中国–"}, "电信")};
  const struct {
    const CzdbLayout* layout;
    const char* address;
    const char* texts;  // "PLACE|AREA"
  } cases[] = {
      {&columns, "1.0.0.1", "中国–广东–深圳|电信"},
      {&columns, "1.0.1.1", "中国––深圳|某公司"},
      {&columns, "1.0.2.1", "美国|"},
      {&many, "2.0.0.1", "中国–广东–深圳–南山区–粤海街道–x|联通/鹏博士宽带"},
      {&none, "1.64.0.1", "中国–香港|电讯盈科有限公司"},
      {&none, "10.1.1.1", "局域网|"},
      {&none, "11.0.0.1", "美国–加利福尼亚州|\t多余"},
      {&trailing, "3.0.0.1", "中国–|电信"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    DatabaseFile file;
    std::string error;
    ASSERT_TRUE(test::open_database_bytes(test::czdb_test_file(*c.layout).bytes, &file, &error,
                                          "f.czdb", with_key()))
        << error;
    IpAddress address;
    ASSERT_TRUE(parse_ip_address(c.address, &address));
    IpRecord record{};
    ASSERT_TRUE(database_file_find(&file, address, &record));
    EXPECT_EQ(std::string(record.country) + "|" + record.area, c.texts);
  }
}

// Sets IPCONV_CZDB_KEY for the programs a test runs, and empties it after
// (an empty one is none).
struct KeyVariable {
  explicit KeyVariable(const std::string& value) {
    test::set_environment("IPCONV_CZDB_KEY", value.c_str());
  }
  ~KeyVariable() { test::set_environment("IPCONV_CZDB_KEY", ""); }
  KeyVariable(const KeyVariable&) = delete;
  KeyVariable& operator=(const KeyVariable&) = delete;
};

// A folder with the public files of both families, the tests' key in a
// file with white space around it, another client's key, a file whose key
// expired, and the head of a file alone.
struct CzdbFolder {
  test::TempDir dir;
  CzdbFolder() {
    dir.write("v4.czdb", test::czdb_test_file(public_ipv4()).bytes);
    dir.write("v6.czdb", test::czdb_test_file(public_ipv6()).bytes);
    CzdbLayout old = public_ipv4();
    old.expiry = 250325;
    dir.write("old.czdb", test::czdb_test_file(old).bytes);
    const std::vector<std::uint8_t> whole = dir.read("v4.czdb");
    dir.write("head.bin", {whole.begin(), whole.begin() + 80});
    dir.write("key.txt", bytes_of(" \t" + test::kCzdbTestKey + "\r\n\n"));
    dir.write("foreign.txt", bytes_of(test::kCzdbForeignKey + "\n"));
    dir.write("bad.txt", bytes_of("QUJD*UJD\n"));
  }
  test::RunResult check(const std::vector<std::string>& args) const {
    return test::run_program(dir.path, IPCONV_CHECK_BINARY, args);
  }
  test::RunResult build(const std::vector<std::string>& args) const {
    return test::run_program(dir.path, IPCONV_BUILD_BINARY, args);
  }
};

// Whether a run's output, or a file's bytes, hold either test key, as
// text or as its bytes.
bool holds_a_key(const std::string& text) {
  for (const std::string& key : {test::kCzdbTestKey, test::kCzdbForeignKey}) {
    const std::vector<std::uint8_t> bytes = test::czdb_test_key_bytes(key);
    if (text.find(key) != std::string::npos ||
        text.find(key.substr(0, key.size() - 2)) != std::string::npos ||
        text.find(std::string(bytes.begin(), bytes.end())) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Where the key comes from, what is said when there is none or it does
// not open the file, and that the key shows nowhere.
TEST(CzdbFormat, TakesItsKeyAndSaysWhyNot) {
  const CzdbFolder f;
  const std::string key = test::kCzdbTestKey;
  const std::string kWarning =
      "ipconv-check: --key: other users of this machine can see a key given on the command "
      "line; --key-file or the environment variable IPCONV_CZDB_KEY keeps it from them\n";
  const struct {
    const char* note;
    bool build;  // ipconv-build, else ipconv-check
    std::vector<std::string> args;
    std::string variable;  // IPCONV_CZDB_KEY, "" for none
    int status;
    std::string said;  // the start of standard error
  } cases[] = {
      {"a key file with white space",
       false,
       {"info", "--key-file", "key.txt", "v4.czdb"},
       "",
       0,
       ""},
      {"the variable", false, {"info", "v6.czdb"}, key, 0, ""},
      {"an option over the variable",
       false,
       {"info", "--key-file", "key.txt", "v4.czdb"},
       test::kCzdbForeignKey,
       0,
       ""},
      {"a key on the command line", false, {"info", "--key", key, "v4.czdb"}, "", 0, kWarning},
      {"a key on the command line, quiet",
       true,
       {"-q", "-o", "quiet.dat", "--key", key, "v4.czdb"},
       "",
       0,
       ""},
      {"no key",
       false,
       {"info", "v4.czdb"},
       "",
       2,
       "ipconv-check: v4.czdb is a CZDB database: give its key with --key-file or "
       "IPCONV_CZDB_KEY\n"},
      {"no key, building",
       true,
       {"-o", "none.dat", "v4.czdb"},
       "",
       2,
       "ipconv-build: v4.czdb is a CZDB database: give its key with --key-file or "
       "IPCONV_CZDB_KEY\n"},
      {"another client's key",
       false,
       {"lookup", "--key-file", "foreign.txt", "-f", "v4.czdb", "1.0.1.1"},
       "",
       2,
       "ipconv-check: the key does not open v4.czdb (it was issued for another file or "
       "client)\n"},
      {"another client's key, building",
       true,
       {"-o", "none.dat", "v6.czdb"},
       test::kCzdbForeignKey,
       2,
       "ipconv-build: the key does not open v6.czdb (it was issued for another file or "
       "client)\n"},
      {"an expired key",
       false,
       {"dump", "--key-file", "key.txt", "old.czdb"},
       "",
       2,
       "ipconv-check: old.czdb's key expired on 2025-03-25\n"},
      {"an expired key, building",
       true,
       {"-o", "none.dat", "--key-file", "key.txt", "old.czdb"},
       "",
       2,
       "ipconv-build: old.czdb's key expired on 2025-03-25\n"},
      {"a key file that is not base64",
       false,
       {"info", "--key-file", "bad.txt", "v4.czdb"},
       "",
       2,
       "ipconv-check: v4.czdb: the key in --key-file bad.txt is not base64 (it holds a "
       "character outside base64's)\n"},
      {"a short key in the variable",
       false,
       {"info", "v4.czdb"},
       "QUJD",
       2,
       "ipconv-check: v4.czdb: the key in IPCONV_CZDB_KEY is 3 bytes where a CZDB key is 16\n"},
      {"a short key on the command line",
       false,
       {"info", "--key", "QUJD", "v4.czdb"},
       "",
       2,
       kWarning +
           "ipconv-check: v4.czdb: the key given with --key is 3 bytes where a CZDB key is 16\n"},
      {"no key file",
       false,
       {"info", "--key-file", "missing.txt", "v4.czdb"},
       key,
       2,
       "ipconv-check: --key-file missing.txt: "},
      {"two keys",
       false,
       {"info", "--key-file", "key.txt", "--key", key, "v4.czdb"},
       "",
       2,
       kWarning + "ipconv-check: --key and --key-file both give a key: give one\n"},
      {"a CZDB header alone",
       false,
       {"info", "head.bin"},
       "",
       2,
       "ipconv-check: head.bin: not a database, or a damaged CZDB file: no database after its "
       "header that fits the file's size\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const KeyVariable variable(c.variable);
    const test::RunResult run = c.build ? f.build(c.args) : f.check(c.args);
    EXPECT_EQ(run.exit_status, c.status) << run.error;
    const std::string said = test::console_text(c.said);
    EXPECT_EQ(run.error.substr(0, said.size()), said);
    if (c.said.empty() || c.said.back() == '\n') {
      EXPECT_EQ(run.error, said);
    }
    EXPECT_FALSE(holds_a_key(run.output + run.error));
  }
  EXPECT_FALSE(std::filesystem::exists(f.dir.path / "none.dat"));
}

// The files of both families through ipconv-check (info, lookup, dump),
// and through ipconv-build into every format: each output has the ranges
// and texts of its input, and no key.
TEST(CzdbFormat, ChecksAndBuildsBothFamilies) {
  const CzdbFolder f;
  const KeyVariable variable(test::kCzdbTestKey);
  const test::RunResult info = f.check({"info", "v4.czdb", "v6.czdb"});
  EXPECT_EQ(info.exit_status, 0) << info.error;
  const std::string v4_size = std::to_string(f.dir.read("v4.czdb").size());
  const std::string v6_size = std::to_string(f.dir.read("v6.czdb").size());
  EXPECT_EQ(info.output, test::console_text("v4.czdb\n"
                                            "  format         CZDB\n"
                                            "  families       IPv4\n"
                                            "  ranges         11 with data\n"
                                            "  locations      10 distinct\n"
                                            "  texts          UTF-8\n"
                                            "  size           " +
                                            v4_size +
                                            " bytes\n"
                                            "  version        20250103\n"
                                            "  columns        0 (country–region–city–district)\n"
                                            "  key expires    2099-12-31\n"
                                            "v6.czdb\n"
                                            "  format         CZDB\n"
                                            "  families       IPv6\n"
                                            "  ranges         6 with data\n"
                                            "  locations      5 distinct\n"
                                            "  texts          UTF-8\n"
                                            "  size           " +
                                            v6_size +
                                            " bytes\n"
                                            "  version        20250103\n"
                                            "  columns        0 (country–region–city–district)\n"
                                            "  key expires    2099-12-31\n"));

  const test::RunResult lookup =
      f.check({"lookup", "-f", "v4.czdb", "-f", "v6.czdb", "1.2.3.4", "1.2.5.5", "2001:250::1"});
  EXPECT_EQ(lookup.exit_status, 0) << lookup.error;
  EXPECT_EQ(
      lookup.output,
      test::console_text("1.2.3.4\n"
                         "  v4.czdb        1.2.2.0-1.2.3.255  \"中国–北京–北京–海淀区\" "
                         "\"北龙中网(北京)科技有限公司\"\n"
                         "                   country: \"中国\"\n"
                         "                   region: \"北京\"\n"
                         "                   city: \"北京\"\n"
                         "                   district: \"海淀区\"\n"
                         "                   owner: \"北龙中网(北京)科技有限公司\"\n"
                         "  v6.czdb        (no range)\n"
                         "1.2.5.5\n"
                         "  v4.czdb        (no range)\n"
                         "  v6.czdb        (no range)\n"
                         "2001:250::1\n"
                         "  v4.czdb        (no range)\n"
                         "  v6.czdb        2001:250::-2001:250:ffff:ffff:ffff:ffff:ffff:ffff  "
                         "\"中国–北京–北京\" \"教育网\"\n"
                         "                   country: \"中国\"\n"
                         "                   region: \"北京\"\n"
                         "                   city: \"北京\"\n"
                         "                   isp: \"教育网\"\n"));

  const test::RunResult dump = f.check({"dump", "v6.czdb"});
  EXPECT_EQ(dump.exit_status, 0) << dump.error;
  // A column for each field the file's locations have, their two texts
  // last.
  EXPECT_EQ(dump.output,
            "start,end,country,region,city,isp,owner,place,area\r\n"
            "::,::ffff,保留地址,,,,,保留地址,\r\n"
            "::1:0,2001:24f:ffff:ffff:ffff:ffff:ffff:ffff,,,,,,,\r\n"
            "2001:250::,2001:250:ffff:ffff:ffff:ffff:ffff:ffff,中国,北京,北京,教育网,,中国–北京–北京,"
            "教育网\r\n"
            "2001:251::,2001:251::ffff,中国,北京,北京,教育网,,中国–北京–北京,教育网\r\n"
            "2001:251::1:0,2408:7fff:ffff:ffff:ffff:ffff:ffff:ffff,,,,,,,\r\n"
            "2408:8000::,2408:8000:ffff:ffff:ffff:ffff:ffff:ffff,中国,广东,广州,联通,,中国–广东–广州,"
            "联通\r\n"
            "2408:8001::,240d:ffff:ffff:ffff:ffff:ffff:ffff:ffff,,,,,,,\r\n"
            "240e::,240e:ff:ffff:ffff:ffff:ffff:ffff:ffff,中国,广东,,电信,,中国–广东,电信\r\n"
            "240e:100::,ffff:fffe:ffff:ffff:ffff:ffff:ffff:ffff,,,,,,,\r\n"
            "ffff:ffff::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,未知,,,,x,未知,x\r\n");

  // Every output of the family it holds says what its input says. (An
  // xdb holds ip2region's fields, not the district and owner: ip2region's
  // reader checks those files field by field, in CzdbOracle.)
  const struct {
    const char* input;
    const char* output;
  } outputs[] = {
      {"v4.czdb", "v4.dat"},  {"v4.czdb", "v4.ipdb"}, {"v6.czdb", "v6.ipdb"},
      {"v4.czdb", "v4.csv"},  {"v4.czdb", "v4.mmdb"},
  };
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.output);
    std::vector<std::string> args = {"-o", o.output, o.input};
    // An .ipdb of the two texts and a MaxMind DB in the flat schema, which
    // keep the texts diff compares.
    if (std::string(o.output).ends_with(".ipdb")) {
      args.insert(args.begin(), {"--ipdb-fields", "country_name,region_name"});
    }
    if (std::string(o.output).ends_with(".mmdb")) args.insert(args.begin(), {"--mmdb-schema", "flat"});
    const test::RunResult built = f.build(args);
    ASSERT_EQ(built.exit_status, 0) << built.error;
    EXPECT_FALSE(holds_a_key(built.output + built.error));
    const std::vector<std::uint8_t> written = f.dir.read(o.output);
    EXPECT_FALSE(holds_a_key({written.begin(), written.end()}));
    const test::RunResult diff = f.check({"diff", o.input, o.output});
    EXPECT_EQ(diff.exit_status, 0) << diff.output << diff.error;
  }
  // Both families into one file, and IPv6 into ipv6wry.db, whose ranges
  // are /64 blocks at the least.
  const test::RunResult both =
      f.build({"--mmdb-schema", "flat", "-o", "both.mmdb", "v4.czdb", "v6.czdb"});
  ASSERT_EQ(both.exit_status, 0) << both.error;
  const test::RunResult wry = f.build({"-o", "v6.ipv6wry.db", "v6.czdb"});
  ASSERT_EQ(wry.exit_status, 0) << wry.error;
  const test::RunResult found =
      f.check({"lookup", "-f", "both.mmdb", "-f", "v6.ipv6wry.db", "42.83.64.1", "240e:1::1"});
  EXPECT_EQ(found.exit_status, 0) << found.error;
  EXPECT_EQ(found.output,
            test::console_text("42.83.64.1\n"
                               "  both.mmdb      42.83.64.0-42.83.79.255  \"中国–广东–广州\" "
                               "\"电信/天翼云计算数据中心\"\n"
                               "  v6.ipv6wry.db  (no range)\n"
                               "240e:1::1\n"
                               "  both.mmdb      240e::-240e:ff:ffff:ffff:ffff:ffff:ffff:ffff  "
                               "\"中国–广东\" \"电信\"\n"
                               "  v6.ipv6wry.db  240e::-240e:ff:ffff:ffff:ffff:ffff:ffff:ffff  "
                               "\"中国–广东\" \"电信\"\n"));
}

#ifdef IPCONV_NODE_BINARY
std::string oracle_modules() {
  const std::filesystem::path modules = IPCONV_NPM_MODULES;
  std::error_code failed;
  return std::filesystem::exists(modules / "czdb" / "package.json", failed) &&
                 std::filesystem::exists(modules / "@ipdb" / "czdb" / "package.json", failed)
             ? modules.string()
             : "";
}

// An address as the oracle takes it: IPv6 in eight full groups.
std::string oracle_address(Family family, Uint128 address) {
  if (family == Family::kIpv4) return address_text(family, address);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int group = 7; group >= 0; --group) {
    for (int nibble = 3; nibble >= 0; --nibble) {
      text += kHex[static_cast<unsigned>(address >> (16 * group + 4 * nibble)) & 15];
    }
    if (group != 0) text += ':';
  }
  return text;
}

// A range's location as the publisher's readers answer: each selected
// column and a TAB ("null" for an empty one), then the record's text.
std::string publisher_answer(const LocationRange& range, std::size_t selected) {
  const Location& l = range.location;
  const std::string_view rest = l[Field::kIsp].empty() ? l[Field::kOwner] : l[Field::kIsp];
  const Field place[] = {Field::kCountry, Field::kRegion, Field::kCity, Field::kDistrict};
  std::string answer;
  if (selected == 1) {
    std::size_t used = 4;
    while (used > 1 && l[place[used - 1]].empty()) --used;
    for (std::size_t k = 0; k < used; ++k) answer += std::string(k == 0 ? "" : "–") += l[place[k]];
    answer += "\t";
  } else {
    for (std::size_t k = 0; k < selected; ++k) {
      answer += l[place[k]].empty() ? std::string_view("null") : l[place[k]];
      answer += "\t";
    }
  }
  return answer += rest;
}

// Random ranges of one family with gaps between some, a few without data,
// places and texts from small sets (so that they are shared), and pages
// of `per_page` blocks, the last of one block.
CzdbLayout random_layout(Family family, std::size_t count, std::size_t per_page,
                     std::minstd_rand* source) {
  std::minstd_rand& random = *source;
  const std::vector<std::vector<std::string>> places = {
      {"中国–福建"}, {"中国–北京–北京–海淀区"},           {"中国–广东–深圳"},
      {"日本"},      {"美国–加利福尼亚州–洛杉矶–洛杉矶"}, {"中国–香港"}};
  const std::vector<std::string> texts = {"电信", "联通", "", "阿里云", "教育网/暨南大学", "移动"};
  CzdbLayout layout;
  layout.family = family;
  layout.blocks_per_page = per_page;
  Uint128 next = family == Family::kIpv4 ? 0x01000000 : Uint128{0x2001} << 112;
  const unsigned shift = family == Family::kIpv4 ? 0 : 80;
  for (std::size_t i = 0; i < count; ++i) {
    const Uint128 start = next + (random() % 3 == 0 ? Uint128{random() % 5000 + 1} << shift : 0);
    const Uint128 end = start + (Uint128{random() % 70000} << shift) + (Uint128{1} << shift) - 1;
    CzdbRow r{start, end, places[random() % places.size()], texts[random() % texts.size()]};
    r.no_data = random() % 17 == 0;
    layout.rows.push_back(r);
    next = end + 1;
  }
  return layout;
}

struct OracleRun {
  std::vector<std::string> ours;      // every range: "START END ANSWER"
  std::vector<std::string> dumped;    // @ipdb/czdb's dump, the same way
  std::vector<std::string> searched;  // czdb at first, inner and last addresses
  std::vector<std::string> expected;  // what our reader finds there
  std::vector<bool> page_first;       // whether the address begins a header page
};

OracleRun run_oracles(const CzdbLayout& layout, std::size_t selected, std::minstd_rand* source) {
  std::minstd_rand& random = *source;
  const CzdbFile f = test::czdb_test_file(layout);
  test::TempDir dir;
  dir.write("db.czdb", f.bytes);
  const std::string path = (dir.path / "db.czdb").string();
  const CzdbKey key = key_of();
  CzdbReader reader;
  std::string why;
  EXPECT_EQ(open(f.bytes, &reader, &why, &key), CzdbOpenResult::kOpened) << why;
  std::vector<Uint128> page_starts;
  for (std::size_t i = 0; i < layout.rows.size(); i += layout.blocks_per_page) {
    page_starts.push_back(layout.rows[i].start);
  }
  page_starts.push_back(layout.rows.back().start);
  OracleRun run;
  std::string input;
  LocationRange range;
  while (czdb_next(&reader, &range)) {
    const std::string answer = publisher_answer(range, selected);
    run.ours.push_back(address_text(range.family, range.start) + " " +
                       address_text(range.family, range.end) + " " + answer);
    const Uint128 inner = range.start + Uint128{random()} % (range.end - range.start + 1);
    for (const Uint128 address : {range.start, inner, range.end}) {
      input += oracle_address(range.family, address) + "\n";
      run.expected.push_back(answer);
      run.page_first.push_back(std::find(page_starts.begin(), page_starts.end(), address) !=
                               page_starts.end());
    }
  }
  EXPECT_EQ(czdb_error(&reader), "");
  test::set_environment("IPCONV_CZDB_ORACLE_KEY", test::kCzdbTestKey.c_str());
  run.searched =
      test::node_lines({IPCONV_CZDB_ORACLE_SCRIPT, oracle_modules(), "search", path}, input);
  for (const std::string& line :
       test::node_lines({IPCONV_CZDB_ORACLE_SCRIPT, oracle_modules(), "dump", path}, "")) {
    const std::size_t first_tab = line.find('\t');
    const std::size_t second_tab = line.find('\t', first_tab + 1);
    IpAddress start, end;
    EXPECT_TRUE(parse_ip_address(line.substr(0, first_tab), &start)) << line;
    EXPECT_TRUE(parse_ip_address(line.substr(first_tab + 1, second_tab - first_tab - 1), &end));
    run.dumped.push_back(address_text(layout.family, start.value) + " " +
                         address_text(layout.family, end.value) + " " + line.substr(second_tab + 1));
  }
  return run;
}

// Checks a run: the dump lists our ranges exactly; the search finds our
// answer at every address, except that czdb 1.0.0 finds nothing at the
// first address of a header page when the page before it holds a single
// block, or when its search of the header index narrows to the first
// entry by an exact match; those misses are counted, nothing else passes.
std::size_t check_run(const OracleRun& run) {
  EXPECT_EQ(run.dumped, run.ours);
  EXPECT_EQ(run.searched.size(), run.expected.size());
  std::size_t misses = 0;
  for (std::size_t i = 0; i < run.searched.size() && i < run.expected.size(); ++i) {
    if (run.searched[i] == run.expected[i]) continue;
    if (run.searched[i] == "-" && run.page_first[i]) {
      ++misses;
      continue;
    }
    ADD_FAILURE() << "address " << i << ": czdb finds \"" << run.searched[i]
                  << "\" where we find \"" << run.expected[i] << "\"";
  }
  return misses;
}

TEST(CzdbOracle, ThePublishersReadersFindWhatWeRead) {
  if (oracle_modules().empty())
    GTEST_SKIP() << "the npm packages czdb and @ipdb/czdb are not installed";
  std::minstd_rand random(23);
  // 302 blocks in pages of 3: the last page before the last block holds one.
  const OracleRun v4 = run_oracles(random_layout(Family::kIpv4, 302, 3, &random), 1, &random);
  const std::size_t misses = check_run(v4);
  EXPECT_GT(misses, 0u) << "czdb no longer misses page starts: drop the allowance";
  EXPECT_LT(misses, 5u);
  const OracleRun v6 = run_oracles(random_layout(Family::kIpv6, 150, 4, &random), 1, &random);
  EXPECT_LT(check_run(v6), 5u);

  CzdbLayout columns = random_layout(Family::kIpv4, 40, 5, &random);
  columns.column_selection = 0b1010;  // columns 0 and 2 of three
  for (CzdbRow& r : columns.rows) {
    const std::string country = r.geo[0].substr(0, r.geo[0].find("–"));
    r.geo = {country, "-", r.text.empty() ? "" : "广东"};
  }
  EXPECT_LT(check_run(run_oracles(columns, 2, &random)), 5u);
}

// The region an xdb build writes of a record's fields, in ip2region's
// layout: country|region|city|isp|country_code, 0 for an empty field, the
// code of the country's name where the record has none; a place of no
// field written as the country.
std::string xdb_region(const IpRecord& record) {
  const Location& l = *record.location;
  const auto part = [](std::string_view text) { return text.empty() ? std::string("0") : std::string(text); };
  std::string_view country = l[Field::kCountry];
  if (country.empty() && l[Field::kRegion].empty() && l[Field::kCity].empty() &&
      l[Field::kDistrict].empty()) {
    country = l[Field::kPlace];
  }
  std::string_view code = l[Field::kCountryCode];
  if (code.empty()) code = country_code_of_name(l[Field::kCountry]);
  return part(country) + "|" + part(l[Field::kRegion]) + "|" + part(l[Field::kCity]) + "|" +
         part(l[Field::kIsp]) + "|" + part(code);
}

// Files written from CZDB files, read back by their formats' own readers:
// ip2region's for xdb of either family, an independent one for ipv6wry.db.
// Each finds, at the first, an inner and the last address of every range
// of the CZDB (those without data among them), the place and area we read.
TEST(CzdbOracle, ItsOutputsReadBackByTheirFormatsReaders) {
  const std::filesystem::path modules = IPCONV_NPM_MODULES;
  const std::filesystem::path xdb_package = modules / "ip2region.js";
  const std::filesystem::path wry_package = modules / "ip2region";
  std::error_code failed;
  if (!std::filesystem::exists(xdb_package / "searcher.js", failed) ||
      !std::filesystem::exists(wry_package / "dist" / "lib" / "ipv6.js", failed)) {
    GTEST_SKIP() << "the npm packages ip2region.js and ip2region are not installed";
  }
  std::minstd_rand random(41);
  test::TempDir dir;
  const KeyVariable variable(test::kCzdbTestKey);
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    const bool v4 = family == Family::kIpv4;
    SCOPED_TRACE(v4 ? "IPv4" : "IPv6");
    const std::vector<std::uint8_t> bytes =
        test::czdb_test_file(random_layout(family, v4 ? 300 : 150, 3, &random)).bytes;
    const std::string input = v4 ? "v4.czdb" : "v6.czdb";
    dir.write(input, bytes);
    DatabaseFile file;
    std::string error;
    ASSERT_TRUE(test::open_database_bytes(bytes, &file, &error, input, with_key())) << error;
    std::vector<std::string> addresses, wry_addresses, xdb_expected, wry_expected;
    IpRecord record{};
    while (database_file_get(&file, &record, &error)) {
      const Uint128 start = record_start(record), end = record_end(record);
      const bool located = database_file_covers(&file, record);
      const std::string place = record.country, area = record.area;
      const Uint128 inner = start + (Uint128{random()} << (v4 ? 0 : 80)) % (end - start + 1);
      for (const Uint128 address : {start, inner, end}) {
        addresses.push_back(address_text(family, address));
        xdb_expected.push_back(located ? xdb_region(record) : "");
        char top[17];
        std::snprintf(top, sizeof top, "%016llx",
                      static_cast<unsigned long long>(static_cast<std::uint64_t>(address >> 64)));
        wry_addresses.push_back(top);
        wry_expected.push_back(place + "\t" + area);
      }
    }
    ASSERT_EQ(error, "");
    std::string lines;
    for (const std::string& address : addresses) lines += address + "\n";
    const std::string xdb = v4 ? "v4.xdb" : "v6.xdb";
    const test::RunResult built =
        test::run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", xdb, input});
    ASSERT_EQ(built.exit_status, 0) << built.error;
    EXPECT_EQ(
        test::node_lines(
            {IPCONV_XDB_ORACLE_SCRIPT, xdb_package.string(), (dir.path / xdb).string()}, lines),
        xdb_expected);
    if (v4) continue;
    const test::RunResult wry =
        test::run_program(dir.path, IPCONV_BUILD_BINARY, {"-o", "v6.ipv6wry.db", input});
    ASSERT_EQ(wry.exit_status, 0) << wry.error;
    lines.clear();
    for (const std::string& address : wry_addresses) lines += address + "\n";
    EXPECT_EQ(test::node_lines({IPCONV_IPV6WRY_ORACLE_SCRIPT, wry_package.string(),
                                (dir.path / "v6.ipv6wry.db").string()},
                               lines),
              wry_expected);
  }
}
#endif

}  // namespace
}  // namespace ipconv
