// Writer of IP2Location BIN files (the layout is drawn in
// ip2location_bin_columns.h), laid out as the vendor's own converter lays
// them out: header, both indexes, IPv4 rows, IPv6 rows, texts.
//
// The header: product code 1, which the vendor's readers demand of a file
// dated 2021 or later; product type 3, the one the vendor's converter
// gives files it did not publish (readers read the byte and do nothing
// with it); the date of `build_epoch` (UTC); the file's size.
//
// Rows: every address of a family has one, ranges without a location
// included, for a BIN row cannot say "no data": such rows hold what the
// vendor's files hold there, "-" in every text and 0 for the coordinates,
// which our reader hands out as no data. Adjacent ranges whose columns come
// out the same share a row. The IPv6 file holds the IPv4 ranges in its
// IPv4 part; its IPv6 part has one row without data over ::ffff:0:0/96,
// which readers answer from the IPv4 part.
//
// Fields: those of kIp2lFieldColumns that the database type has columns
// for; every other column holds "-". What the file cannot hold is counted,
// never dropped unsaid (Ip2lBinWritten): a field the type has no column
// for; a time zone that is not an offset such as "+08:00" (the BIN's
// column holds offsets, and an IANA name does not give one without a
// date); coordinates that are not a pair of numbers within ±90 and ±180,
// or are both 0 (readers take those for no place); a country code over two
// bytes; the text "-" (it reads back as no text). A text over 255 bytes is
// cut at the end of a character.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ip2location_bin/ip2location_bin_columns.h"
#include "location/location.h"

namespace ipconv {

// Which file to write: the IPv6 file when an IPv6 range outside
// ::ffff:0:0/96 has a location, else the IPv4 file; or the one chosen.
enum class Ip2lBinFile : std::uint8_t { kAuto, kIpv4, kIpv6 };

struct Ip2lBinWriteOptions {
  // 1 to 26; 0: the type of fewest columns (then the lowest number) that
  // holds every field the ranges have.
  int db_type = 0;
  std::uint64_t build_epoch = 0;  // the header's date, seconds since 1970 (SOURCE_DATE_EPOCH)
  Ip2lBinFile file = Ip2lBinFile::kAuto;
  // Every text the ranges hand out stays where it is, unchanged, until the
  // writer returns (as the layer map's texts do): a location is then known
  // by where its texts are, and its texts are not read again. Without it,
  // by what they are.
  bool texts_stay = false;
};

struct Ip2lBinWritten {
  int db_type = 0;
  bool ipv6 = false;         // the IPv6 file
  std::uint64_t ranges = 0;  // ranges with a location that keep a field in the file
  std::uint32_t rows4 = 0;   // as the header counts them: the closing row included
  std::uint32_t rows6 = 0;
  std::uint64_t texts = 0;  // distinct texts stored
  std::uint64_t bytes = 0;  // the file's size
  // Per field, the ranges whose value the file does not hold.
  std::array<std::uint64_t, kFieldCount> not_held{};
  std::uint64_t texts_cut = 0;            // texts over 255 bytes, cut
  std::uint64_t coordinates_rounded = 0;  // ranges whose coordinates the f32 changed
  std::uint64_t ipv6_left_out = 0;        // IPv6 ranges with a location, in an IPv4 file
  std::uint64_t mapped_left_out = 0;      // IPv6 ranges with a location in ::ffff:0:0/96
  // IPv6 ranges with a location in 2002::/16 or 2001::/32: written, but the
  // vendor's readers answer those addresses from the IPv4 part.
  std::uint64_t answered_from_ipv4 = 0;
  // Families whose last address has a location other than the address
  // before it: readers look it up as that address, so it gets that one.
  std::uint64_t last_address_changed = 0;
};

// Ranges in address order, IPv4 then IPv6; `next` fills one and returns
// true, or returns false at the end. Gaps between them have no data. The
// texts it hands out must last until the next call only.
using Ip2lBinRanges = std::function<bool(LocationRange*)>;

// The image of the file. False, with `*error`, for ranges out of order or
// overlapping, a database type outside 1 to 26, or a file past the 4 GiB
// its offsets reach.
bool ip2location_bin_build(const Ip2lBinRanges& next, const Ip2lBinWriteOptions& options,
                           std::vector<std::uint8_t>* image, Ip2lBinWritten* written,
                           std::string* error);

// Builds the file and puts it in place as `path`, replaced in one step.
bool ip2location_bin_write(const Ip2lBinRanges& next, const Ip2lBinWriteOptions& options,
                           const std::filesystem::path& path, Ip2lBinWritten* written,
                           std::string* error);

}  // namespace ipconv
