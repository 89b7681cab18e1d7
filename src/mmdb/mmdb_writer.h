// Writer of MaxMind DB files from IPv4 and IPv6 ranges.
//
// The search tree is an IPv6 tree (ip_version 6) with the IPv4 ranges under
// ::/96; ::ffff:0:0/96 leads to the same subtree, so plain, IPv4-compatible
// and IPv4-mapped lookups all answer, and so does 2002::/16 when asked
// (6to4). The IPv6 ranges are the rest of the tree. An alias never hides
// data of its own prefix: where the IPv6 ranges hold some, they win and the
// alias is left out; IPv6 data inside ::/96 cannot be stored beside the
// IPv4 part and is counted. Each range is cut into the fewest CIDR
// blocks; no node has two equal records. Ranges of the empty location
// have no data. Each distinct location is stored once in the data section,
// and a string met again is a pointer to its first copy where that is
// shorter. A location is stored as the map {"area": ..., "country": ...}
// of its two texts (the flat schema), or in the GeoIP2 schema:
//
//   {"city": {"names": {LANG: city}}, "continent": {"code": ...},
//    "country": {"iso_code": ..., "names": {LANG: ...}},
//    "location": {"latitude": double, "longitude": double, "time_zone": ...},
//    "postal": {"code": ...},
//    "subdivisions": [{"iso_code": the part after "CC-", "names": {LANG: region}}],
//    "isp": ..., "organization": owner, "autonomous_system_number": uint32,
//    "autonomous_system_organization": isp (with a number)}
//
// each key only where its field is not empty; or, for a location that
// carries a MaxMind DB record (Field::kRecord), that record's data map
// as it is.
// The record size is the smallest of 24, 28 and 32 bits that holds the tree
// and the data section.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "address/address.h"
#include "ranges/ip_database.h"

namespace ipconv {

enum class MmdbSchema {
  kFlat,    // {"area", "country"}: the two texts
  kGeoip2,  // the fields, as GeoIP2 readers look them up
};

struct MmdbWriteOptions {
  MmdbSchema schema = MmdbSchema::kFlat;
  // The language of the names in the GeoIP2 schema; empty: zh-CN for a
  // text with Chinese characters, else en. The metadata lists those used.
  std::string language;
  std::string database_type = "ipconv";
  // In the GeoIP2 schema, database_type gets "-City" when a location has a
  // city or region, else "-Country", as GeoIP2 readers expect.
  bool database_type_by_content = false;
  std::string description;  // the English description
  std::uint64_t build_epoch = 0;
  bool alias_6to4 = false;  // 2002::/16 leads to the IPv4 part too
  // mmdb_write writes the tree through a window of this many nodes.
  std::uint64_t window_nodes = std::uint64_t{1} << 20;
};

struct MmdbImage {
  std::unique_ptr<std::uint8_t[]> tree;  // the search tree and the 16-byte separator
  std::size_t tree_size = 0;
  std::vector<std::uint8_t> data;      // the data section
  std::vector<std::uint8_t> metadata;  // the marker and the metadata map
  std::uint32_t node_count = 0;
  std::uint32_t record_size = 0;
  std::uint32_t ranges = 0;            // after neighbours of the same location merged
  std::uint32_t ipv6_ranges = 0;       // of them, with data
  bool mapped_alias_left_out = false;  // the IPv6 ranges hold data in ::ffff:0:0/96
  bool alias_6to4_left_out = false;    // ... in 2002::/16
  Uint128 ipv6_in_ipv4_part = 0;       // IPv6 addresses with data in ::/96, left out
  std::string database_type;           // as written
};

// Builds the file from `ranges`, whose records must follow one another from
// 0.0.0.0 to 255.255.255.255 in address order, then, if there are IPv6
// ranges, from :: to the last IPv6 address, with UTF-8 texts; neighbours
// of the same location merge. `ranges` must keep every text it hands out
// unchanged at its address while it lives, as the layer map's view does
// (ip_database.h): a record whose text pointers equal the last record's is
// taken for the same location without its texts being compared. False,
// with `*error`, when they do not follow one another, a text is longer
// than a MaxMind DB string can be, or the file would pass 4 GiB.
bool mmdb_build(IpDatabase* ranges, const MmdbWriteOptions& options, MmdbImage* image,
                std::string* error);

// What a written file holds.
struct MmdbWritten {
  std::uint32_t record_size = 0;
  std::uint32_t ranges = 0;
  std::uint32_t ipv6_ranges = 0;
  bool mapped_alias_left_out = false;
  bool alias_6to4_left_out = false;
  Uint128 ipv6_in_ipv4_part = 0;
  std::string database_type;
};

// Builds the file and puts it in place as `path`, replaced in one step.
bool mmdb_write(IpDatabase* ranges, const MmdbWriteOptions& options,
                const std::filesystem::path& path, MmdbWritten* written, std::string* error);

}  // namespace ipconv
