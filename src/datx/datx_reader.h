// Reader of .datx files (IPv4), as a database object. Integers are
// big-endian unless said otherwise:
//
//   u32 L, the offset of the texts plus 262,144
//   a prefix table of 65,536 cells at byte 4 (this reader does not need it)
//   9-byte index records from byte 262,148 up to L - 262,144: u32 end of
//   the range, 3-byte little-endian text offset, u16 text length; the
//   first range starts at 0.0.0.0, each other right after the one before
//   texts at L - 262,144 + offset, fields apart by TAB
//
// The fields chosen by number become the country and area texts; where
// location fields are read, each record carries them too. A file
// comes from outside: every offset and length is checked, and each text's
// bytes are checked and split once, however many records name it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "location/field_map.h"
#include "ranges/ip_database.h"
#include "text/fields.h"

namespace ipconv {

inline constexpr std::size_t kDatxIndexStart = 262148;
inline constexpr std::size_t kDatxTextBias = 262144;
inline constexpr std::size_t kDatxRecordSize = 9;

// The fields read when none are chosen: the country, then the region and
// the city as the vendor lays out its city files.
inline const char* const kDatxDefaultCountryField = "1";
inline const char* const kDatxDefaultAreaFields = "2+3";

// The location fields of a text, in the vendor's order: country, region,
// city, owner, isp, latitude, longitude, time zone, UTC offset, China's
// administrative code, telephone prefix (neither of those two read),
// country code, continent code.
inline FieldMap datx_vendor_fields() {
  FieldMap map;
  constexpr Field kOrder[] = {Field::kCountry,   Field::kRegion,  Field::kCity,
                              Field::kOwner,     Field::kIsp,     Field::kLatitude,
                              Field::kLongitude, Field::kTimeZone};
  for (std::size_t i = 0; i < std::size(kOrder); ++i) map.set(kOrder[i], i);
  map.set(Field::kCountryCode, 11);
  map.set(Field::kContinentCode, 12);
  return map;
}

// Whether the image's length word names a whole index inside the file and
// the index records in `head` end in ascending order.
bool datx_image_matches(const std::uint8_t* head, std::size_t head_size, std::size_t size);

bool datx_reader_open(IpDatabase* db);
bool datx_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
bool datx_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address);
void datx_reader_close(IpDatabase* db);

inline constexpr IpDatabaseOps datx_reader_ops = {
    .open = datx_reader_open,
    .get = datx_reader_get,
    .find = datx_reader_find,
    .close = datx_reader_close,
    .find6 = nullptr,
};

// `fields`: the location fields each record carries (none: two texts
// alone).
IpDatabasePtr datx_reader_new(const std::uint8_t* data, std::size_t size, FieldChoice choice,
                              FieldMap fields = {});

}  // namespace ipconv
