// The legacy GeoIP .dat country table, behind two lookups.
#include "geoip_dat/geoip_dat_countries.h"

#include <array>
#include <cstdint>

namespace ipconv {
namespace {

const GeoipDatCountry kCountries[kGeoipDatCountries] = {
#include "geoip_dat/geoip_dat_countries.inc"
};

// A code's place in a table of 26 first letters by 36 second characters
// (letters and digits: "A1", "O1"), either case; -1 for anything else.
int slot_of(char first, char second) {
  const auto letter = [](char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
  };
  const int row = letter(first);
  int column = letter(second);
  if (column < 0 && second >= '0' && second <= '9') column = 26 + (second - '0');
  return row < 0 || column < 0 ? -1 : row * 36 + column;
}

}  // namespace

const GeoipDatCountry& geoip_dat_country(std::size_t id) { return kCountries[id]; }

std::size_t geoip_dat_country_id(std::string_view code) {
  // Ids by code: the first id of each, as readers that look a
  // code up take it ("O1" is both 246 and 255). Id 0 is "--", no country, so
  // a code missing from the table finds 0.
  static const auto ids = [] {
    std::array<std::uint8_t, 26 * 36> table{};
    for (std::size_t id = kGeoipDatCountries; id-- > 1;) {
      const int slot = slot_of(kCountries[id].code[0], kCountries[id].code[1]);
      if (slot >= 0) table[static_cast<std::size_t>(slot)] = static_cast<std::uint8_t>(id);
    }
    return table;
  }();
  if (code.size() != 2) return 0;
  const int slot = slot_of(code[0], code[1]);
  return slot < 0 ? 0 : ids[static_cast<std::size_t>(slot)];
}

}  // namespace ipconv
