// Writer of legacy GeoIP .dat files (the layout is drawn in
// geoip_dat_reader.h), one family per file:
//
//   edition   IPv4 file  IPv6 file  record length  holds
//   country   1          12         3              country_code
//   city      2          30         3              country_code,
//                                                  region_code, city,
//                                                  postal_code, latitude,
//                                                  longitude
//   org       5          23         4              one chosen text
//
// The tree is the smallest for the ranges: neighbours of one location are
// joined, each range is cut into its largest aligned blocks, and each block
// is one leaf. Each distinct City record or Org text is stored once. The
// database info text is "ipconv YYYYMMDD Build" from the build time.
//
// An IPv6 file holds the IPv4 ranges at ::ffff:0:0/96, where nginx looks up
// IPv4 clients (and geoiplookup6 finds ::ffff:a.b.c.d); IPv6 ranges inside
// it then give way, and those with data are counted.
//
// What a file cannot hold is counted, never dropped in silence:
// - a country code outside the format's table (geoip_dat_countries.h) is
//   written as no country (id 0): in a Country file the range has no data;
// - a text over the edition's room is cut at the last whole UTF-8
//   character that fits, rather than refused, so that the range keeps most
//   of its text and the file stays safe for every reader: an Org text to
//   299 bytes (libGeoIP reads it into 300 bytes); a City record to the 50
//   bytes libGeoIP reads one into (geoiplookup's way), which leaves 37 to
//   40 bytes for region code, city and postal code together: the city is
//   cut first, then the postal code, then the region code; a NUL byte ends
//   a text there;
// - fields the edition cannot hold, per field: those it neither writes nor
//   lets a reader derive from what it writes (the country's name and
//   continent come from its code, a region's name from its region code);
//   coordinates are written as a pair, each within its range (latitude
//   -90 to 90, longitude -180 to 180), rounded to 4 decimals; a pair that
//   is not, or is 0 and 0 (which readers take for none), is counted.
//
// Texts are written as their UTF-8 bytes: nginx and geoiplookup -l hand
// them on as they are. libGeoIP takes texts for ISO-8859-1, so a reader
// that asks it for UTF-8 (nginx's "utf8" flag, geoiplookup without -l)
// gets them converted twice.
//
// A City region code is the subdivision part of an ISO 3166-2 code
// ("US-CA" is written "CA", as the format's files have it); any other code
// is written as it is.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "location/location.h"

namespace ipconv {

enum class GeoipDatEdition { kCountry, kCity, kOrg };

struct GeoipDatWriteOptions {
  GeoipDatEdition edition = GeoipDatEdition::kCountry;
  Field value = Field::kOwner;  // the text an Org file holds
  Family family = Family::kIpv4;
  std::int64_t build_time = 0;  // seconds since 1970 (SOURCE_DATE_EPOCH)
};

struct GeoipDatWritten {
  std::uint64_t ranges = 0;               // with data, after neighbours were joined
  std::uint64_t nodes = 0;                // of the tree
  std::uint64_t records = 0;              // distinct City records or Org texts
  std::uint64_t size = 0;                 // of the file
  std::uint64_t codes_outside_table = 0;  // ranges whose country code the table lacks
  std::uint64_t texts_cut = 0;            // ranges whose text was cut to fit
  // Ranges of the IPv6 family with data inside ::ffff:0:0/96, which the IPv4
  // ranges took in an IPv6 file.
  std::uint64_t mapped_replaced = 0;
  // Per field, the ranges whose field the edition cannot hold.
  std::array<std::uint64_t, kFieldCount> not_held{};
};

// The edition's number in a file of `family`: 1, 2, 5, 12, 30 or 23.
int geoip_dat_edition_number(GeoipDatEdition edition, Family family);

// The name of the file of `family` when one name stands for both:
// "NAME.dat" itself for IPv4, "NAMEv6.dat" for IPv6 (as libGeoIP names its
// files: GeoIP.dat, GeoIPv6.dat).
std::filesystem::path geoip_dat_family_path(const std::filesystem::path& path, Family family);

// The image of the file from the ranges `next` hands out until it returns
// false: those of `options.family` in address order, not overlapping, gaps
// allowed (as ranges with an empty location or as missing addresses); for
// an IPv6 file, the IPv4 ranges too, in address order before the IPv6
// ones; IPv6 ranges in an IPv4 file are passed over. False, with `*error`,
// for ranges out of order or a tree or data past what the format's
// pointers reach.
bool geoip_dat_build(const std::function<bool(LocationRange*)>& next,
                     const GeoipDatWriteOptions& options, std::vector<std::uint8_t>* image,
                     GeoipDatWritten* written, std::string* error);

// Builds the file and puts it in place as `path`, replaced in one step.
bool geoip_dat_write(const std::function<bool(LocationRange*)>& next,
                     const GeoipDatWriteOptions& options, const std::filesystem::path& path,
                     GeoipDatWritten* written, std::string* error);

}  // namespace ipconv
