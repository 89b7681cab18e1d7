// GeoLite2 CSV: a Blocks file names each network's location by a
// geoname_id (or its registered country's, where that is empty), and a
// Locations file of one language gives each geoname_id's names:
//
//   geoname_id,locale_code,continent_code,continent_name,country_iso_code,
//   country_name,subdivision_1_iso_code,subdivision_1_name,...,city_name,...
//
// The Blocks file is read as a table (csv/); this is its Locations file,
// read whole before the first block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/common_options.h"
#include "text/text_pairs.h"

namespace ipconv {

// Which Locations file gives the locations, and how: as fields (country,
// country_code, region, region_code as ISO 3166-2 "US-CA" made of the
// country's and the subdivision's codes, city, time_zone, continent_code,
// and those `fields` names), or as the country and area texts from the
// columns named here, the non-empty ones joined by `join`. A column
// chosen that the file lacks is refused; one of the defaults is passed
// over.
struct GeoLocations {
  std::string locations;
  std::vector<std::string> location_country{"country_name"};
  std::vector<std::string> location_area{"subdivision_1_name", "city_name"};
  bool country_chosen = false;
  bool area_chosen = false;
  std::string join;
  bool as_fields = false;
  std::vector<FieldSource> fields;  // --field of columns of the Locations file
};

// The texts of each geoname_id of a Locations file.
class GeoLocationTable {
 public:
  // Reads the file `layout` names. False, with `*error` ("FILE:LINE: why"),
  // for a file that is not a Locations file, a bad row, a text that is not
  // UTF-8 or holds a NUL, a geoname_id that is not a number or comes twice.
  bool load(const GeoLocations& layout, std::string* error);

  // The texts of the geoname_id written `id` (decimal), or its fields as
  // location_fields_text makes them; null when the file has no such id.
  // Valid while the table lives.
  struct Texts {
    const char* country;
    const char* area;
    std::string_view fields;
  };
  std::optional<Texts> find(std::string_view id) const;

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> location_of_;
  TextPairs locations_;
};

}  // namespace ipconv
