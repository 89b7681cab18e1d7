// A GeoLite2 Locations file, read whole: each geoname_id's texts.
#include "geolite2/geolite2_locations.h"

#include <algorithm>

#include "address/address.h"
#include "csv/csv_rows.h"
#include "location/location.h"
#include "platform/platform.h"
#include "text/codepage.h"
#include "text/text.h"

namespace ipconv {
namespace {

constexpr int kAbsent = -1;

// The fields a Locations file gives by default, from its columns.
constexpr struct {
  Field field;
  const char* column;
} kDefaultFields[] = {
    {Field::kCountry, "country_name"},
    {Field::kCountryCode, "country_iso_code"},
    {Field::kRegion, "subdivision_1_name"},
    {Field::kRegionCode, "subdivision_1_iso_code"},
    {Field::kCity, "city_name"},
    {Field::kTimeZone, "time_zone"},
    {Field::kContinentCode, "continent_code"},
};

}  // namespace

bool GeoLocationTable::load(const GeoLocations& layout, std::string* error) {
  const std::string& name = layout.locations;
  const auto fail = [&](std::uint64_t line, const std::string& why) {
    *error = name + ":" + (line == 0 ? "" : std::to_string(line) + ":") + " " + why;
    return false;
  };
  std::uint64_t size;
  bool regular;
  std::string why;
  InputStream stream = open_input_file(utf8_path(name), &size, &regular, &why);
  if (stream == nullptr) return fail(0, why);
  CsvRows rows(stream.get());
  std::uint64_t line;
  if (rows.next(&line, &why) != CsvRows::Read::kRow) {
    return fail(1, why.empty() ? "no header line" : why);
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string_view field = rows.field(i);
    if (i == 0 && field.starts_with(kUtf8ByteOrderMark)) {
      field.remove_prefix(kUtf8ByteOrderMark.size());
    }
    names.push_back(csv_header_name(field, true));
  }
  const auto column = [&](const std::string& wanted) {
    const auto found = std::find(names.begin(), names.end(), wanted);
    return found == names.end() ? kAbsent : static_cast<int>(found - names.begin());
  };
  const int id_column = column("geoname_id");
  if (id_column == kAbsent) return fail(1, "no geoname_id column: not a GeoLite2 Locations file");
  std::vector<std::size_t> text_columns[2];
  const std::vector<std::string>* chosen[2] = {&layout.location_country, &layout.location_area};
  const bool given[2] = {layout.country_chosen, layout.area_chosen};
  for (int k = 0; k < 2; ++k) {
    for (const std::string& wanted : *chosen[k]) {
      const int c = column(wanted);
      if (c != kAbsent) {
        text_columns[k].push_back(static_cast<std::size_t>(c));
      } else if (given[k]) {  // a default the file lacks is passed over
        return fail(1, "no column " + wanted);
      }
    }
  }
  // As fields: the column of each, kAbsent for none.
  int field_columns[kFieldCount];
  std::fill(std::begin(field_columns), std::end(field_columns), kAbsent);
  if (layout.as_fields) {
    for (const auto& f : kDefaultFields) field_columns[field_index(f.field)] = column(f.column);
    for (const FieldSource& f : layout.fields) {
      const int c = column(csv_header_name(f.source, false));
      if (c == kAbsent) return fail(1, "no column " + f.source);
      field_columns[field_index(f.field)] = c;
    }
  }
  std::string texts[2];
  std::string region_code;
  std::string fields;
  for (;;) {
    switch (rows.next(&line, &why)) {
      case CsvRows::Read::kEnd:
        return true;
      case CsvRows::Read::kBad:
        return fail(line, why);
      case CsvRows::Read::kRow:
        break;
    }
    if (rows.size() != names.size()) {
      return fail(line, "the row has " + std::to_string(rows.size()) + " fields, the header " +
                            std::to_string(names.size()));
    }
    Uint128 id;
    const std::string_view id_text = rows.field(static_cast<std::size_t>(id_column));
    if (!parse_decimal(id_text, UINT64_MAX, &id)) {
      return fail(line, "the geoname_id \"" + std::string(id_text.substr(0, 45)) +
                            "\" is not a number");
    }
    for (int k = 0; k < 2 && layout.as_fields; ++k) texts[k].clear();
    for (int k = 0; k < 2 && !layout.as_fields; ++k) {
      texts[k].clear();
      for (const std::size_t c : text_columns[k]) {
        const std::string_view text = rows.field(c);
        if (!utf8_is_well_formed(text) || text.find('\0') != std::string_view::npos) {
          return fail(line, "a text that is not UTF-8");
        }
        if (text.empty()) continue;
        if (!texts[k].empty()) texts[k] += layout.join;
        texts[k] += text;
      }
    }
    fields.clear();
    if (layout.as_fields) {
      Location location;
      for (std::size_t f = 0; f < kFieldCount; ++f) {
        if (field_columns[f] == kAbsent) continue;
        const std::string_view text = rows.field(static_cast<std::size_t>(field_columns[f]));
        if (!utf8_is_well_formed(text) || text.find('\0') != std::string_view::npos) {
          return fail(line, "a text that is not UTF-8");
        }
        location.text[f] = text;
      }
      // The file's subdivision code is the part after the country's: "CA"
      // of "US-CA".
      const std::string_view subdivision = location[Field::kRegionCode];
      const std::string_view country = location[Field::kCountryCode];
      const bool default_code =
          field_columns[field_index(Field::kRegionCode)] == column("subdivision_1_iso_code");
      if (default_code && !subdivision.empty()) {
        if (country.empty()) {
          location[Field::kRegionCode] = {};
        } else {
          region_code.assign(country).append("-").append(subdivision);
          location[Field::kRegionCode] = region_code;
        }
      }
      location_fields_text(location, &fields);
    }
    // A geoname_id given twice would leave the Blocks rows to one of two
    // locations: a Locations file names each place once.
    if (!location_of_
             .emplace(static_cast<std::uint64_t>(id),
                      locations_.intern(texts[0], texts[1], 0, fields))
             .second) {
      return fail(line, "the geoname_id " + std::string(id_text) + " a second time");
    }
  }
}

std::optional<GeoLocationTable::Texts> GeoLocationTable::find(std::string_view id) const {
  Uint128 value;
  if (!parse_decimal(id, UINT64_MAX, &value)) return std::nullopt;
  const auto found = location_of_.find(static_cast<std::uint64_t>(value));
  if (found == location_of_.end()) return std::nullopt;
  return Texts{locations_.first_c_str(found->second), locations_.second_c_str(found->second),
               locations_.extra(found->second)};
}

}  // namespace ipconv
