// Reader of legacy GeoIP .dat files, the format of libGeoIP: the Country,
// City Rev1 and text (Org, ISP, ASN) editions, each of one family. All
// integers are little-endian.
//
//   0 +--------------------------------------------------+
//     | tree: node n at n * 2L, two records of L bytes:   |
//     | the left (address bit 0), the right (bit 1).      |
//     | L is 3, or 4 for Org and ISP. Node 0 is the root. |
//     | A walk takes an address's bits from the top.      |
//     +--------------------------------------------------+ S * 2L
//     | data (not in Country files): a pad byte, so that  |
//     | no record is at offset 0, then the records        |
//     +--------------------------------------------------+
//     | 00 00 00, database info text (up to 99 bytes)     |
//     | FF FF FF, edition (1 byte), S (u24; not Country)  |
//     +--------------------------------------------------+ end
//
// A record value x < S is the node the walk goes on to. x >= S ends it:
// Country: S is 16776960 and x - S is a country id (0: no country), the
// tree as long as the bytes before the structure info; other editions: S
// is the tree's node count, x == S is no data, else x is the data record
// at (S * 2L) + (x - S), which is x + (2L - 1) * S.
//
//   City Rev1 record  u8 country id; region code, city, postal code,
//                     each NUL-terminated; latitude, longitude, each u24
//                     (degrees + 180) * 10000; in an IPv4 file, for the
//                     US only, u24 metro code * 1000 + area code
//   Org, ISP, ASN     one NUL-terminated text; libGeoIP reads it into a
//                     300-byte buffer, so at most 299 bytes ("AS15169
//                     Google LLC" in ASN files)
//
//   edition    IPv4  IPv6        edition    IPv4  IPv6
//   Country       1    12        Org           5    23   (L = 4)
//   City Rev1     2    30        ISP           4    22   (L = 4)
//                                ASN           9    21
//   An edition byte of 106 or more is the number plus 105 (files from
//   before 2003).
//
// The structure info is found as libGeoIP finds it: FF FF FF at one of the
// 20 places that begin 3 to 22 bytes before the end; the database info
// text is what lies between it and the nearest 00 00 00 before, within
// 100 places. The country ids name libGeoIP's table
// (geoip_dat_countries.h). libGeoIP takes texts as ISO-8859-1; a text that
// is well-formed UTF-8 is read as UTF-8 (what our writer writes), any
// other as ISO-8859-1.
//
// What is read: the country's code, English name and continent; a City
// record's region code, city, postal code, latitude and longitude (both
// empty when both are 0, the value for none); an Org text as the owner,
// an ISP text as the ISP, an ASN text as the number (its digits after
// "AS") and the owner (what follows it). In an IPv6 file the subtree at
// ::ffff:0:0/96, where nginx looks up IPv4 clients, is read as IPv4
// ranges, before the IPv6 ones; the rest of the tree (::/96 and 2002::/16
// too) is IPv6.
//
// A file comes from outside: every pointer is checked before it is
// followed, and a record must end within 300 bytes and before the
// structure info (libGeoIP reads a City record into 50 bytes when the file
// is not cached, so ours keep to that; the reader takes longer ones as a
// cached libGeoIP does). The walk expands at most 4 nodes per node the tree has (a node
// may be reached on more than one path: an IPv6 file may share its IPv4
// subtree at ::/96, ::ffff:0:0/96 and 2002::/16), a path ends within the
// address's bits, and each range reads its record once, at most 300
// bytes: no file makes the reader work past a constant per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/address.h"
#include "location/location.h"

namespace ipconv {

inline constexpr std::uint32_t kGeoipDatCountryBegin = 16776960;
inline constexpr std::size_t kGeoipDatStructureMark = 3;  // FF FF FF
inline constexpr std::size_t kGeoipDatStructurePlaces = 20;
inline constexpr std::size_t kGeoipDatSegmentSize = 3;
inline constexpr std::size_t kGeoipDatInfoPlaces = 100;
inline constexpr std::size_t kGeoipDatTextBuffer = 300;  // libGeoIP's buffer for a text record
// libGeoIP reads a City record into a buffer of this many bytes when the
// file is not cached in memory (geoiplookup's way) and scans its texts
// without a bound: a longer record reads past it.
inline constexpr std::size_t kGeoipDatCityBuffer = 50;
inline constexpr std::size_t kGeoipDatCoordinateSize = 3;
inline constexpr std::int32_t kGeoipDatCoordinateOffset = 180 * 10000;

// The edition numbers the reader takes.
enum GeoipDatEditionNumber : int {
  kGeoipDatCountry4 = 1,
  kGeoipDatCity4 = 2,
  kGeoipDatIsp4 = 4,
  kGeoipDatOrg4 = 5,
  kGeoipDatAsn4 = 9,
  kGeoipDatCountry6 = 12,
  kGeoipDatAsn6 = 21,
  kGeoipDatIsp6 = 22,
  kGeoipDatOrg6 = 23,
  kGeoipDatCity6 = 30,
};

// How sure the tail makes it that a file is a .dat: a structure info with
// an edition this reader takes and, for the editions with a node count, a
// tree that fits before it (60 with a database info text before it, else
// 25), whose first nodes in `head` lead to nodes or leaves; 0 when it is
// not one. `head` holds the first `head_size` bytes of a file of `size`
// bytes, `tail` the last `tail_size`.
int geoip_dat_probe(const std::uint8_t* head, std::size_t head_size, const std::uint8_t* tail,
                    std::size_t tail_size, std::uint64_t size);

struct GeoipDatReader {
  // The file, as geoip_dat_open found it.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int edition = 0;
  Family family = Family::kIpv4;
  unsigned record_length = 3;
  std::uint32_t segments = 0;    // S: the value from which a record ends a walk
  std::uint64_t nodes = 0;       // the tree's nodes
  std::uint64_t data_start = 0;  // where the tree ends
  std::uint64_t data_end = 0;    // where the structure info begins
  std::string_view info;         // the database info text as stored
  std::string error;
  int kind = 0;               // what its records hold: a country, a City record, a text
  std::uint32_t no_data = 0;  // the record value of no data

  // The walk of geoip_dat_next: a stack of subtrees still to visit, in
  // address order from the top.
  struct Frame {
    std::uint32_t value;  // a node (below S) or an end of the walk
    std::uint8_t depth;   // of the subtree's root
    Uint128 prefix;       // its first address
  };
  Frame stack[130];
  std::size_t stack_size = 0;
  int phase = 0;  // 0: not begun; 1: IPv4 at ::ffff:0:0/96; 2: the tree; 3: done
  std::uint64_t visits = 0;
  // The range being gathered from neighbouring leaves of one value, and
  // those ready to hand out (one leaf may end a run and make another: a
  // leaf over ::ffff:0:0/96 is cut in two).
  struct Run {
    bool open = false;
    Family family = Family::kIpv4;
    Uint128 start = 0;
    Uint128 end = 0;
    std::uint32_t value = 0;
  };
  Run run;
  Run ready[2];
  std::size_t ready_count = 0;
  std::size_t ready_taken = 0;
  // Texts that are not views of the image: ISO-8859-1 made UTF-8,
  // coordinates.
  std::string text[kFieldCount];
};

// Opens the image of a .dat file (which must outlive the reader): the
// structure info, the database info and the tree's bounds. False, with
// `*why`, when it is not one or is damaged.
bool geoip_dat_open(const std::uint8_t* data, std::size_t size, GeoipDatReader* reader,
                    std::string* why);

// The next range with data: IPv4 ranges (an IPv4 file's, or an IPv6 file's
// at ::ffff:0:0/96) then IPv6 ones, each ascending, neighbours of one
// record joined, none overlapping. Texts are valid until the next call.
// False at the end, or when the file is damaged: geoip_dat_error says why.
bool geoip_dat_next(GeoipDatReader* reader, LocationRange* range);

// The block of the tree that holds `address`, with its location: an IPv4
// address (or ::ffff:a.b.c.d) in an IPv6 file is looked up at
// ::ffff:a.b.c.d and answered as IPv4. False where there is no data, for
// an IPv6 address in an IPv4 file, or on damage (geoip_dat_error is then
// set).
bool geoip_dat_find(GeoipDatReader* reader, Family family, Uint128 address, LocationRange* range);

// Why the last call failed; empty at a clean end.
const std::string& geoip_dat_error(const GeoipDatReader* reader);

// The name of an edition the reader takes ("City Rev1"); "" for another.
std::string_view geoip_dat_edition_name(int edition);

// The database info text of an opened file, as UTF-8.
std::string geoip_dat_database_info(const GeoipDatReader* reader);

struct GeoipDatInfo {
  int edition = 0;
  std::string_view edition_name;  // "Country", "City Rev1", "Org", "ISP", "ASN"
  Family family = Family::kIpv4;
  unsigned record_length = 3;
  std::uint64_t nodes = 0;
  std::uint64_t ranges = 0;   // with data, as geoip_dat_next hands them out
  std::string database_info;  // UTF-8
};

// Opens the image and reads every range; false, with `*why`, on damage.
bool geoip_dat_info(const std::uint8_t* data, std::size_t size, GeoipDatInfo* info,
                    std::string* why);

}  // namespace ipconv
