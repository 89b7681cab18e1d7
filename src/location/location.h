// A location as a record of named fields from one vocabulary, the same for
// every format: each reader fills the fields its format holds, each writer
// writes those its format can hold, in that format's own names and layout.
// A field is a text, empty when unknown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/address.h"

namespace ipconv {

// In the order tables and dumps list them.
enum class Field : std::uint8_t {
  kCountry,      // the country's name
  kCountryCode,  // ISO 3166-1 alpha-2, upper case
  kRegion,       // the first-level subdivision: province, state
  kRegionCode,   // ISO 3166-2 where known ("CN-GD"), else the file's own code
  kCity,
  kDistrict,
  kIsp,       // the carrier
  kOwner,     // the organisation or note that holds the range
  kAsn,       // the autonomous system number, digits only
  kLatitude,  // decimal degrees as text ("22.5431")
  kLongitude,
  kTimeZone,       // an IANA name ("Asia/Shanghai")
  kContinentCode,  // two letters ("AS")
  kPostalCode,
  // The two free texts of the formats that store a location as two texts
  // (qqwry.dat, ipv6wry.db, our own two-column tables), exactly as stored.
  kPlace,
  kArea,
  // Not of the vocabulary, and never listed, shown or counted: the record
  // as its format stores it, for a writer of that same format (a MaxMind DB
  // record's whole data map, every language in it). It begins with the
  // format's tag and a NUL ("mmdb" for a MaxMind DB's).
  kRecord,
};

// The fields of the vocabulary; a location holds one more slot, kRecord.
inline constexpr std::size_t kFieldCount = 16;
inline constexpr std::size_t kLocationSlots = kFieldCount + 1;

inline constexpr std::size_t field_index(Field field) { return static_cast<std::size_t>(field); }

// The names users write and files use: "country", "country_code", ...
inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "country",   "country_code", "region",         "region_code", "city",
    "district",  "isp",          "owner",          "asn",         "latitude",
    "longitude", "time_zone",    "continent_code", "postal_code", "place",
    "area",
};

inline constexpr std::string_view field_name(Field field) {
  return kFieldNames[field_index(field)];
}

// The field named `name`; false for a name outside the vocabulary.
inline bool field_of_name(std::string_view name, Field* field) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == name) {
      *field = static_cast<Field>(i);
      return true;
    }
  }
  return false;
}

// A set of fields, one bit per field.
using FieldSet = std::uint32_t;
inline constexpr FieldSet field_bit(Field field) { return FieldSet{1} << field_index(field); }

// A location: views of its field texts, owned by whoever hands it out.
struct Location {
  std::array<std::string_view, kLocationSlots> text{};

  std::string_view operator[](Field field) const { return text[field_index(field)]; }
  std::string_view& operator[](Field field) { return text[field_index(field)]; }

  // The fields of the vocabulary that are not empty.
  FieldSet fields() const {
    FieldSet set = 0;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (!text[i].empty()) set |= FieldSet{1} << i;
    }
    return set;
  }
  bool empty() const { return fields() == 0 && text[field_index(Field::kRecord)].empty(); }
};

// The fields of `location` but its place and area (its record among them),
// as one text that compares and hashes as the location does: for each field that is not
// empty, in vocabulary order, its number (a byte), its length (u32
// little-endian) and its bytes. Empty for a location of two texts alone.
void location_fields_text(const Location& location, std::string* out);
// Reads such a text back into the fields of `*location` (views into
// `text`; place and area untouched); false for a text not of that form.
bool location_of_fields_text(std::string_view text, Location* location);

// A range of either family with its location.
struct LocationRange {
  Family family = Family::kIpv4;
  Uint128 start = 0;  // first address, inclusive
  Uint128 end = 0;    // last address, inclusive
  Location location;
};

}  // namespace ipconv
