// Writer of CSV and TSV range lists, the form `ipconv-check dump` prints and
// ipconv-build writes:
//
//   CSV   header "start,end,country,area", IPv4 addresses dotted and IPv6
//         ones in their canonical form, UTF-8 texts,
//         RFC 4180 quoting (a field holding a comma, a quote or a line
//         break is quoted, its quotes doubled), CR LF line ends
//   TSV   the same fields apart by TABs, LF line ends, no quoting; a text
//         that holds a TAB or a line break cannot be written
//
// Locations of two texts alone (place and area) fill the columns country
// and area, as they always have. Locations with other fields get a column
// for each field that any of them has, in vocabulary order, named after
// the field: "start,end,country,country_code,region,city,isp"; their place
// and area, where they have them, go to the columns place and area.
//
// A row whose texts are empty is no location, and reads back as none. An
// IPv6 range inside ::ffff:0:0/96 would read back as IPv4: one without a
// location is left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "address/address.h"
#include "location/location.h"
#include "ranges/ip_database.h"
#include "text/text_encoding.h"

namespace ipconv {

enum class TableForm { kCsv, kTsv };

// The columns after the range of a table of locations that have the
// fields `present`: none (0) for the two texts alone, which fill the
// columns country and area; else those fields. A table of the country
// field alone (and the area) has a place column too, empty: its header
// would otherwise read back as one of two texts, the country's name taken
// for a place.
inline FieldSet table_columns(FieldSet present) {
  constexpr FieldSet kTwoTexts = field_bit(Field::kPlace) | field_bit(Field::kArea);
  if ((present & ~kTwoTexts) == 0) return 0;
  if ((present & ~field_bit(Field::kArea)) == field_bit(Field::kCountry)) {
    return present | field_bit(Field::kPlace);
  }
  return present;
}

void table_append_header(std::string* out, TableForm form, FieldSet columns = 0);

// Appends one row of two texts. False, with nothing appended, when a text
// holds what the form cannot carry (TSV: a TAB or a line break).
bool table_append_row(std::string* out, TableForm form, Family family, Uint128 start, Uint128 end,
                      std::string_view country, std::string_view area);

// Appends one row of the field columns `columns` (not 0); `location` may
// be null, for a range without a location. False as table_append_row.
bool table_append_fields_row(std::string* out, TableForm form, FieldSet columns, Family family,
                             Uint128 start, Uint128 end, const Location* location);

// Appends the row of `record`: of two texts when `columns` is 0, else of
// those field columns. False as table_append_row.
bool table_append_record(std::string* out, TableForm form, FieldSet columns,
                         const IpRecord& record);

// Writes every range of `ranges` (both families, IPv4 first) as a table of
// the columns `columns` (table_columns) to `output` (a UTF-8 path,
// replaced in one step once whole) or, for "-", to standard output, a
// block at a time, after a UTF-8 byte order mark when `bom`; `*size` is
// the bytes written. False, with `*error`, when a text cannot be carried
// or the writing fails; a file is then left as it was.
bool table_write(IpDatabase* ranges, TableForm form, FieldSet columns, TextEncoding encoding,
                 bool bom, const std::string& output, std::uint64_t* size, std::string* error);

}  // namespace ipconv
