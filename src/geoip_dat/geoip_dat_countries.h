// The legacy GeoIP .dat format's fixed table of 256 country ids: a Country
// file's answers and a City record's first byte are indexes into it. Id 0
// ("--") is no country. The table is libGeoIP's, which every reader of the
// format shares (geoip_dat_countries.inc, made by
// tools/gen_geoip_dat_countries.sh).
#pragma once

#include <cstddef>
#include <string_view>

namespace ipconv {

inline constexpr std::size_t kGeoipDatCountries = 256;

struct GeoipDatCountry {
  std::string_view code;       // "US"; also "AP", "EU", "A1", "A2", "O1"
  std::string_view continent;  // "NA"; "--" for none
  std::string_view name;       // English, UTF-8: "United States"
};

// The country of an id below kGeoipDatCountries.
const GeoipDatCountry& geoip_dat_country(std::size_t id);

// The first id of a two-letter code, upper or lower case; 0 for a code the
// table lacks (and for "--", which is id 0).
std::size_t geoip_dat_country_id(std::string_view code);

}  // namespace ipconv
