// Writer of ip2region's xdb files (the layout is drawn in xdb_reader.h):
// structure 3, index policy 1 (the vector index), one family per file.
//
// Every address of the family has an entry, so that every reader's search
// ends on one; addresses without a location get entries with an empty
// region, which readers answer with an empty text. Ranges are cut where
// their first two bytes change, so that each entry lies in one vector
// cell. Each distinct region is stored once, made from the location's
// fields by a template.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "address/address.h"
#include "formats/format.h"
#include "ranges/ip_database.h"
#include "text/fields.h"

namespace ipconv {

// The region's layouts (xdb/region_fields.h): ip2region's current one, and
// its older one, by --region-layout.
inline const char* const kXdbDefaultTemplate = "{country}|{region}|{city}|{isp}|{country_code}";
inline const char* const kXdbOlderTemplate = "{country}|{area}|{region}|{city}|{isp}";

// The fields a region of the current layout holds. A location's place and
// area are not written as such, but they are what its other fields were
// split from.
inline constexpr FieldSet kRegionHeldFields =
    field_bit(Field::kCountry) | field_bit(Field::kRegion) | field_bit(Field::kCity) |
    field_bit(Field::kIsp) | field_bit(Field::kCountryCode) | field_bit(Field::kPlace) |
    field_bit(Field::kArea);

// --region and --region-layout, which xdb and ip2region's source text take
// alike.
inline constexpr FormatOption kRegionOption = {
    .name = "--region",
    .value_name = "TEMPLATE",
    .help =
        "the region made of the location's fields, {NAME} standing for the field NAME "
        "(country, country_code, region, city, district, isp, owner, ..., place and area for "
        "the two texts of qqwry.dat); a field that is a whole part between '|' is written 0 "
        "when empty; instead of --region-layout",
    .default_text = nullptr,
    .check = nullptr,
};

inline std::string check_region_layout(const std::string& value) {
  return value == "current" || value == "v2"
             ? std::string()
             : "--region-layout takes current (country|region|city|isp|country_code) or v2 "
               "(country|area|region|city|isp)";
}

inline constexpr FormatOption kRegionLayoutOption = {
    .name = "--region-layout",
    .value_name = "LAYOUT",
    .help =
        "the fields of the region: current, ip2region's since 2026 "
        "(country|region|city|isp|country_code), or v2, its older one "
        "(country|area|region|city|isp); 0 for an empty field",
    .default_text = "current",
    .check = check_region_layout,
};

// The template --region or --region-layout gives, or the default; false,
// with `*error`, for one that is not a template.
inline bool region_template_of(const OptionValues& values, FieldTemplate* region,
                               std::string* error) {
  if (values.has(kRegionOption.name) && values.has(kRegionLayoutOption.name)) {
    *error = "--region and --region-layout both give the region's fields: give one";
    return false;
  }
  const std::string layout = values.get(kRegionLayoutOption.name, "current");
  if (const std::string why = check_region_layout(layout); !why.empty()) {
    *error = why;
    return false;
  }
  const char* standard = layout == "v2" ? kXdbOlderTemplate : kXdbDefaultTemplate;
  if (region->parse(values.get(kRegionOption.name, standard), error)) return true;
  *error = "--region: " + *error;
  return false;
}

// The location `record` gives a region: its fields, or those its two texts
// hold where it has none; a place none of whose names is known is the
// country, so that it is not lost.
void region_location_of(const IpRecord& record, Location* location);

struct XdbWriteOptions {
  Family family = Family::kIpv4;
  FieldTemplate region;
  std::uint32_t build_time = 0;
};

struct XdbWritten {
  std::uint64_t ranges = 0;  // with a location
  std::uint64_t entries = 0;
  std::uint64_t regions = 0;  // distinct regions stored
};

// The image of the file from the records of `options.family` in `ranges`,
// which must follow one another over the whole family with UTF-8 texts,
// each distinct location numbered (IpRecord's `texts`) as the layer map's
// view numbers them. False, with `*error`, for a field that holds '|' (it
// would move the fields readers find), a region over 65,535 bytes, or a
// file past the 4 GiB its offsets reach.
bool xdb_build(IpDatabase* ranges, const XdbWriteOptions& options, std::vector<std::uint8_t>* image,
               XdbWritten* written, std::string* error);

// Builds the file and puts it in place as `path`, replaced in one step.
bool xdb_write(IpDatabase* ranges, const XdbWriteOptions& options,
               const std::filesystem::path& path, XdbWritten* written, std::string* error);

}  // namespace ipconv
