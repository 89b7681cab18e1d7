// Reader of .ipdb files, as a database object:
//
//   u32 big-endian length L, then L bytes of JSON metadata: "build" (a
//   time), "ip_version" (a bit mask: 1 IPv4, 2 IPv6), "languages" (name ->
//   index of the language's first field), "node_count", "total_size" and
//   "fields" (the names of one language's fields)
//   the search tree: node_count nodes of two u32 big-endian children (bit
//   0, bit 1); a child below node_count is a node, node_count is no data,
//   above it data at (child - node_count) bytes into the data section
//   the data section, right after the tree: per record a u16 big-endian
//   length, then the texts of all languages' fields joined by TAB
//
// The file is 4 + L + total_size bytes. One tree holds both families: IPv4
// under ::ffff:0:0/96 (80 zero bits, 16 one bits), IPv6 everywhere else;
// data under ::/96, 2001::/32 or 2002::/16 is IPv6 data of its own, unless
// it is the IPv4 part's own node (an alias, as writers lead 6to4 and
// Teredo there): that subtree is read once, as IPv4.
//
// A file comes from outside: the metadata is read by a strict parser within
// a size bound, every child, data offset and field index is checked, the
// walk visits at most twice as many nodes as there are (a tree whose nodes
// lead to one another over and over is refused, by searches too), and each
// data record is checked and split once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "location/location.h"
#include "ranges/ip_database.h"
#include "text/fields.h"

namespace ipconv {

inline constexpr std::uint32_t kIpdbMetadataMaxSize = 1 << 20;
// A record's texts are at most 65,535 bytes: at most 65,536 fields.
inline constexpr std::uint64_t kIpdbMaxRecordFields = 65536;

// The fields read when none are chosen.
inline const char* const kIpdbDefaultCountryField = "country_name";
inline const char* const kIpdbDefaultAreaFields = "region_name+city_name+isp_domain";

// The vendor's names of the location fields, in the order its city files
// list them (district_name from its district files, asn last): the order
// the writer writes them in too. A file's field named as a field of ours
// ("postal_code") is read as that field besides.
struct IpdbFieldName {
  const char* name;
  Field field;
};
inline constexpr IpdbFieldName kIpdbFieldNames[] = {
    {"country_name", Field::kCountry},
    {"region_name", Field::kRegion},
    {"city_name", Field::kCity},
    {"district_name", Field::kDistrict},
    {"owner_domain", Field::kOwner},
    {"isp_domain", Field::kIsp},
    {"latitude", Field::kLatitude},
    {"longitude", Field::kLongitude},
    {"timezone", Field::kTimeZone},
    {"country_code", Field::kCountryCode},
    {"continent_code", Field::kContinentCode},
    {"asn", Field::kAsn},
};

// What a reader is asked for: the language (empty: CN when the file has
// it, else EN, else the first; the names zh-CN and en stand for CN and
// EN), and the names of the fields that become the country and the area.
// A field chosen that the file lacks is refused; one of the defaults is
// passed over. With `fields`, each record carries the location's fields
// too: those the vendor's names give, and `sources` (--field) over them.
struct IpdbChoice {
  std::string language;
  std::vector<std::string> country_fields;
  std::vector<std::string> area_fields;
  std::string join;
  bool country_chosen = false;
  bool area_chosen = false;
  bool fields = false;
  std::vector<std::pair<Field, std::string>> sources;
};

// Whether the image begins with a length that fits the file and the
// opening of a JSON object.
bool ipdb_image_matches(const std::uint8_t* data, std::size_t head_size, std::size_t size);

bool ipdb_reader_open(IpDatabase* db);
// The next range, IPv4 then IPv6, gaps included (without data): `position`
// counts up from 0 by one. False at the end, or when the file breaks.
bool ipdb_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
bool ipdb_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address);
bool ipdb_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address);
void ipdb_reader_close(IpDatabase* db);

inline constexpr IpDatabaseOps ipdb_reader_ops = {
    .open = ipdb_reader_open,
    .get = ipdb_reader_get,
    .find = ipdb_reader_find,
    .close = ipdb_reader_close,
    .find6 = ipdb_reader_find6,
};

IpDatabasePtr ipdb_reader_new(const std::uint8_t* data, std::size_t size, IpdbChoice choice);

// Why the file could not be read is the object's error: damaged, or
// sound when the choice asked for a language or field it does not have.

// "build", "ip_version", "languages", "fields", "node_count", as text, and
// the language read.
std::vector<std::pair<std::string, std::string>> ipdb_reader_metadata(const IpDatabase* db);

}  // namespace ipconv
