// Reader of MaxMind DB files as a database object: the IPv4 part of the
// search tree, then the rest of an IPv6 tree when it holds data of its own,
// range by range in address order, each with a country and an area taken
// from its data by paths.
//
//   file      search tree | 16 zero bytes | data section | "\xAB\xCD\xEFMaxMind.com" | metadata
//   tree      node_count nodes of two records, record_size 24, 28 or 32 bits
//             big-endian (28: the middle byte holds the high nibbles)
//   record    < node_count: a node; == node_count: no data; above: data at
//             record - node_count - 16 in the data section
//   IPv4      in an IPv6 tree the subtree under ::/96, in an IPv4 tree all
//   IPv6      the rest of an IPv6 tree; ::/96 and the prefixes whose node is
//             the IPv4 part's (::ffff:0:0/96, 2002::/16, 2001::/32 as
//             writers alias them) are read once, as IPv4, and come out of
//             the IPv6 part as ranges without data
//
// A file comes from outside: every offset, size, pointer, depth and type is
// checked before use, every value a record leads to is checked whole, and
// the walk of the tree has a budget, so no file makes it run forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ranges/ip_database.h"

namespace ipconv {

// Which values become the texts: map keys and array indexes apart by dots
// ("country.names.zh-CN", "subdivisions.0.names.zh-CN"); the values of
// several paths are joined by `join`; a missing path counts as empty. A
// string is taken as it is (well-formed UTF-8 without NUL), a number or a
// boolean written out; a path that leads to a map or an array is refused.
struct MmdbTextChoice {
  std::vector<std::string> country_paths{"country"};
  std::vector<std::string> area_paths{"area"};
  std::string join;
  // The area paths were chosen, not the default: like the country paths,
  // they must then find a text in some record.
  bool area_chosen = false;
  // Fields rather than two texts, when no paths were chosen for the texts:
  // a record whose "country" is a text (our own {country, area} files)
  // gives its place and area; any other the fields of the GeoIP2 schema
  // that it has, and its whole data map as its record (Field::kRecord).
  bool fields = false;
  // The language of the names; empty: zh-CN when the file's metadata lists
  // it, else en.
  std::string language;
  // Paths chosen for fields (--field), each in place of the schema's.
  std::vector<std::pair<Field, std::string>> field_paths;
};

// What a location's record (Field::kRecord) from a MaxMind DB begins with;
// the rest is its data map, a data section of its own (mmdb_copy_value).
inline constexpr std::string_view kMmdbRecordTag{"mmdb\0", 5};

inline constexpr std::uint32_t kMmdbMetadataMaxSize = 128 * 1024;

// What the image's last 128 KiB say of it: the metadata marker, and after
// the last one a map of metadata.
enum class MmdbEvidence {
  kNone,
  kMarker,    // the marker alone, which any text may hold
  kMetadata,  // a map after it that names the tree's node count, record size and IP version
};
MmdbEvidence mmdb_image_evidence(const std::uint8_t* data, std::size_t size);

bool mmdb_reader_open(IpDatabase* db);
// The next range, IPv4 then IPv6: `position` counts up from 0 by one.
// Ranges without data come with empty texts. False at the end, or when the
// file breaks (the object's error says why).
bool mmdb_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
bool mmdb_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address);
// The range of an IPv6 address in an IPv6 tree; false in an IPv4 tree.
bool mmdb_reader_find6(IpDatabase* db, IpRecord* record, Uint128 address);
void mmdb_reader_close(IpDatabase* db);

inline constexpr IpDatabaseOps mmdb_reader_ops = {
    .open = mmdb_reader_open,
    .get = mmdb_reader_get,
    .find = mmdb_reader_find,
    .close = mmdb_reader_close,
    .find6 = mmdb_reader_find6,
};

IpDatabasePtr mmdb_reader_new(const std::uint8_t* data, std::size_t size,
                              const MmdbTextChoice& choice);

// Why the file could not be read is the object's error: damaged, or sound
// when the paths chosen lead to something that is not a text. A range
// `get` hands out without data is not covered by the file, and lower
// layers show through it.

// Ranges handed out that have data, and those of them in which no country
// path, or no area path, led to a value. When the country paths (or chosen
// area paths) find a value in no range at all, the file is refused at its
// end, naming the keys where the first path stopped.
struct MmdbTextCounts {
  std::uint64_t data_ranges;
  std::uint64_t without_country;
  std::uint64_t without_area;
  // Of the fields: ranges whose record could not be kept whole, the
  // records kept having reached kMmdbRecordBytesPerByte times the size of
  // the data section.
  std::uint64_t without_record;
};

inline constexpr std::uint64_t kMmdbRecordBytesPerByte = 16;
MmdbTextCounts mmdb_reader_text_counts(const IpDatabase* db);

// What the metadata says of the file, for a person: "database_type",
// "build_epoch", "description" (English), "languages", "ip_version",
// "record_size", "node_count", each that is there, as text.
std::vector<std::pair<std::string, std::string>> mmdb_reader_metadata(const IpDatabase* db);

}  // namespace ipconv
