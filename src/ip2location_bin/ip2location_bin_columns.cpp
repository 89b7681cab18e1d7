// The columns of each IP2Location BIN database type.
#include "ip2location_bin/ip2location_bin_columns.h"

#include <array>

namespace ipconv {
namespace {

using C = Ip2lColumn;

// A type's columns after the address, in file order (column 2 first), as
// the vendor's readers place them. DB26 ends with the AS's domain, usage
// type and CIDR in the readers of 2024 on, which read those columns and
// fail on rows without them; older DB26 files stop at the AS (column 25).
constexpr std::size_t kMaxColumns = 27;
struct TypeColumns {
  unsigned count;
  std::array<C, kMaxColumns> kinds;
};

// clang-format off
#define IP2L_COUNTRY_TO_CITY C::kCountry, C::kRegion, C::kCity
#define IP2L_DB18 IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode, C::kTimeZone, \
    C::kIsp, C::kDomain, C::kNetSpeed, C::kIddCode, C::kAreaCode, C::kWeatherStationCode,        \
    C::kWeatherStationName
constexpr TypeColumns kTypes[kIp2lBinTypeMax + 1] = {
    /* -    */ {0, {}},
    /* DB1  */ {1, {C::kCountry}},
    /* DB2  */ {2, {C::kCountry, C::kIsp}},
    /* DB3  */ {3, {IP2L_COUNTRY_TO_CITY}},
    /* DB4  */ {4, {IP2L_COUNTRY_TO_CITY, C::kIsp}},
    /* DB5  */ {5, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude}},
    /* DB6  */ {6, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kIsp}},
    /* DB7  */ {5, {IP2L_COUNTRY_TO_CITY, C::kIsp, C::kDomain}},
    /* DB8  */ {7, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kIsp, C::kDomain}},
    /* DB9  */ {6, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode}},
    /* DB10 */ {8, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode, C::kIsp,
                    C::kDomain}},
    /* DB11 */ {7, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode,
                    C::kTimeZone}},
    /* DB12 */ {9, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode, C::kTimeZone,
                    C::kIsp, C::kDomain}},
    /* DB13 */ {7, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kTimeZone,
                    C::kNetSpeed}},
    /* DB14 */ {10, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode,
                     C::kTimeZone, C::kIsp, C::kDomain, C::kNetSpeed}},
    /* DB15 */ {9, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode, C::kTimeZone,
                    C::kIddCode, C::kAreaCode}},
    /* DB16 */ {12, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode,
                     C::kTimeZone, C::kIsp, C::kDomain, C::kNetSpeed, C::kIddCode,
                     C::kAreaCode}},
    /* DB17 */ {9, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kTimeZone,
                    C::kNetSpeed, C::kWeatherStationCode, C::kWeatherStationName}},
    /* DB18 */ {14, {IP2L_DB18}},
    /* DB19 */ {10, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kIsp, C::kDomain,
                     C::kMcc, C::kMnc, C::kMobileBrand}},
    /* DB20 */ {17, {IP2L_DB18, C::kMcc, C::kMnc, C::kMobileBrand}},
    /* DB21 */ {10, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kZipCode,
                     C::kTimeZone, C::kIddCode, C::kAreaCode, C::kElevation}},
    /* DB22 */ {18, {IP2L_DB18, C::kMcc, C::kMnc, C::kMobileBrand, C::kElevation}},
    /* DB23 */ {11, {IP2L_COUNTRY_TO_CITY, C::kLatitude, C::kLongitude, C::kIsp, C::kDomain,
                     C::kMcc, C::kMnc, C::kMobileBrand, C::kUsageType}},
    /* DB24 */ {19, {IP2L_DB18, C::kMcc, C::kMnc, C::kMobileBrand, C::kElevation,
                     C::kUsageType}},
    /* DB25 */ {21, {IP2L_DB18, C::kMcc, C::kMnc, C::kMobileBrand, C::kElevation,
                     C::kUsageType, C::kAddressType, C::kCategory}},
    /* DB26 */ {27, {IP2L_DB18, C::kMcc, C::kMnc, C::kMobileBrand, C::kElevation,
                     C::kUsageType, C::kAddressType, C::kCategory, C::kDistrict, C::kAsn, C::kAs,
                     C::kAsDomain, C::kAsUsageType, C::kAsCidr}},
};
#undef IP2L_DB18
#undef IP2L_COUNTRY_TO_CITY
// clang-format on

// Column numbers per type and kind, made from the lists above.
struct ColumnTable {
  std::array<std::array<std::uint8_t, kIp2lColumnKinds>, kIp2lBinTypeMax + 1> column{};
  constexpr ColumnTable() {
    for (int type = 1; type <= kIp2lBinTypeMax; ++type) {
      for (unsigned i = 0; i < kMaxColumns; ++i) {
        const auto kind = static_cast<std::size_t>(kTypes[type].kinds[i]);
        // A count that does not match its list fails the build here: a
        // kind twice, or a listed kind past the count.
        if (i >= kTypes[type].count) {
          if (kind != 0) throw "a column past the type's count";
          continue;
        }
        if (column[type][kind] != 0) throw "a column twice in one type";
        column[type][kind] = static_cast<std::uint8_t>(i + 2);
      }
    }
  }
};
constexpr ColumnTable kColumns;

// The columns per type, as the vendor's readers count them.
constexpr unsigned kVendorColumns[kIp2lBinTypeMax + 1] = {
    0, 2, 3, 4, 5, 6, 7, 6, 8, 7, 9, 8, 10, 8, 11, 10, 13, 10, 15, 11, 18, 11, 19, 12, 20, 22, 28};
constexpr bool counts_agree() {
  for (int type = 1; type <= kIp2lBinTypeMax; ++type) {
    if (kTypes[type].count + 1 != kVendorColumns[type]) return false;
  }
  return true;
}
static_assert(counts_agree());
// And place these (a spot check of the lists).
static_assert(kColumns.column[10][static_cast<std::size_t>(C::kIsp)] == 8);
static_assert(kColumns.column[13][static_cast<std::size_t>(C::kTimeZone)] == 7);
static_assert(kColumns.column[21][static_cast<std::size_t>(C::kElevation)] == 11);
static_assert(kColumns.column[23][static_cast<std::size_t>(C::kUsageType)] == 12);
static_assert(kColumns.column[26][static_cast<std::size_t>(C::kAs)] == 25);
static_assert(kColumns.column[26][static_cast<std::size_t>(C::kAsCidr)] == 28);

}  // namespace

unsigned ip2l_bin_column(int type, Ip2lColumn kind) {
  if (type < 1 || type > kIp2lBinTypeMax) return 0;
  return kColumns.column[type][static_cast<std::size_t>(kind)];
}

unsigned ip2l_bin_columns(int type) {
  if (type < 1 || type > kIp2lBinTypeMax) return 0;
  return kTypes[type].count + 1;
}

FieldSet ip2l_bin_type_fields(int type) {
  FieldSet fields = 0;
  for (const Ip2lFieldColumn& c : kIp2lFieldColumns) {
    if (ip2l_bin_column(type, c.kind) != 0) fields |= field_bit(c.field);
  }
  return fields;
}

}  // namespace ipconv
