// Writer of ip2region's xdb files (the layout is drawn in xdb_reader.h):
// structure 3, index policy 1 (the vector index), one family per file.
//
// Every address of the family has an entry, so that every reader's search
// ends on one; addresses without a location get entries with an empty
// region, which readers answer with an empty text. Ranges are cut where
// their first two bytes change, so that each entry lies in one vector
// cell. Each distinct region is stored once, made from the country and
// area texts by a template.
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

// Five fields, as ip2region's published data has them (country, region,
// province, city, ISP, with 0 for none): code that splits a region at '|'
// finds the country first and the area fourth.
inline const char* const kXdbDefaultTemplate = "{country}|0|0|{area}|0";

// --region, which xdb and ip2region's source text take alike.
inline constexpr FormatOption kRegionOption = {
    .name = "--region",
    .value_name = "TEMPLATE",
    .help =
        "the region made of the texts, {country} and {area} standing for them; the "
        "default has five fields as ip2region's data has them, the country first, the "
        "area fourth",
    .default_text = "{country}|0|0|{area}|0",
    .check = nullptr,
};

// The template --region gives, or the default; false, with `*error`, for
// one that is not a template.
inline bool region_template_of(const OptionValues& values, FieldTemplate* region,
                               std::string* error) {
  if (region->parse(values.get("--region", kXdbDefaultTemplate), error)) return true;
  *error = "--region: " + *error;
  return false;
}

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
// each distinct text at one address while `ranges` lives (the layer map's
// view). False, with `*error`, for a text that holds '|' (it would move
// the fields readers find), a region over 65,535 bytes, or a file past
// the 4 GiB its offsets reach.
bool xdb_build(IpDatabase* ranges, const XdbWriteOptions& options, std::vector<std::uint8_t>* image,
               XdbWritten* written, std::string* error);

// Builds the file and puts it in place as `path`, replaced in one step.
bool xdb_write(IpDatabase* ranges, const XdbWriteOptions& options,
               const std::filesystem::path& path, XdbWritten* written, std::string* error);

}  // namespace ipconv
