// Reader of CSV and TSV range lists as a database object, read in one pass
// as the rows come, from a file or standard input.
//
//   header   names the columns, in any order: start and end, or network
//            (CIDR, "10.1.0.0/16", "2001:db8::/32"); then the location:
//            country and area (may be absent), its two texts, in a table
//            whose only location columns they are; else a column for each
//            field it has, named after the field (country, country_code,
//            region, city, isp, ..., place and area for two free texts),
//            --field mapping any other column to a field. Other columns
//            are ignored. Names are matched without case and
//            without spaces around them, and may be quoted. A column named
//            twice, both network and start/end, or no country is refused
//            with what is wrong. A TAB in the header line makes the file
//            TSV: fields apart by TABs, no quoting. Otherwise CSV (RFC 4180):
//            fields apart by commas, a field in double quotes may hold
//            commas, line breaks and doubled quotes.
//            A file without a header gets its columns from --columns
//            ("start,end,-,country,area": the names in order, "-" for a
//            column to skip), and its first line is a row.
//   rows     one range each, with as many fields as the header; lines end
//            in LF or CR LF; blank lines are skipped. A UTF-8 byte order
//            mark may open the file. A header and no rows is refused.
//
// A GeoLite2 Blocks file (a network column and a geoname_id column, and
// no country column) takes each row's fields from the Locations file named
// with --locations (geolite2/geolite2_locations.h), and its latitude,
// longitude and postal_code from its own columns; or, with --country or
// --area, two texts from the Locations file's columns they name. It finds
// the location by the row's geoname_id, or by its
// registered_country_geoname_id where that is empty; a row with neither
// has no location, and an id the Locations file lacks is a bad row.
//
// Texts are UTF-8 and taken as given. A bad row stops the reading with
// "NAME:LINE: reason", LINE being where the row begins: an address that is
// neither a dotted quad, an IPv6 form nor a decimal integer (IPv4, or IPv6
// with --ipv6-integers) that fits its family, a start and an end of
// different families, an end before its start, a prefix over 32 or with host
// bits set, a quote left open, another number of fields than the header's,
// ill-formed UTF-8, a NUL in
// a text, a row longer than 32 MiB, a read error. A header line that holds
// a CR (lines that end in a CR alone) is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/common_options.h"
#include "geolite2/geolite2_locations.h"
#include "ranges/ip_database.h"
#include "text/text_encoding.h"

namespace ipconv {

// Reads the header line. False, with the object's error saying why, when the
// stream has none that names the columns a range needs.
bool csv_reader_open(IpDatabase* db);
// The next row: `position` must count up from 0 by one, as consumers call
// it. False at the end, or on a bad row (the object's error says which). The
// texts stay valid until the next call. `count` is the rows read so far.
bool csv_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
void csv_reader_close(IpDatabase* db);

inline constexpr IpDatabaseOps csv_reader_ops = {
    .open = csv_reader_open,
    .get = csv_reader_get,
    .find = nullptr,  // read once, in order
    .close = csv_reader_close,
    .find6 = nullptr,
};

// Of a file without a header line: its columns, as --columns names them
// (empty: the file must have a header); and whether its integer addresses
// are IPv6.
struct TableLayout {
  std::string columns;
  bool ipv6_integers = false;
};

// What is wrong with a --columns list, or "".
std::string csv_columns_problem(const std::string& columns);

// A reader of `stream` (not owned), named `name` in its messages; a
// GeoLite2 Blocks table takes its texts from the Locations file `geo`
// names.
// Texts are taken in `encoding`: well-formed UTF-8, or well-formed code
// page 936 (GBK); a UTF-8 file's text that is not UTF-8 but is GBK gets a
// hint to say so.
IpDatabasePtr csv_reader_new(std::FILE* stream, std::string name,
                             TextEncoding encoding = TextEncoding::kUtf8,
                             const TableLayout& layout = {}, const GeoLocations& geo = {});
// The same, with fields taken from the columns `fields` names (--field:
// a column's name, or its number from 1; of a Blocks file, a column of its
// Locations file too).
IpDatabasePtr csv_reader_new(std::FILE* stream, std::string name, TextEncoding encoding,
                             const TableLayout& layout, const GeoLocations& geo,
                             const std::vector<FieldSource>& fields);

// Whether `head`, the first bytes of a file (all of it when `whole`), opens
// with a header line that names the columns of a range list.
bool csv_header_recognised(std::string_view head, bool whole);

// A row without a location (a GeoLite2 block with neither a geoname_id
// nor a registered country's) has no data: it says nothing of its
// addresses. The rows without one so far.
std::uint64_t csv_reader_without_location(const IpDatabase* db);

// Whether the header made the table TSV.
bool csv_reader_is_tsv(const IpDatabase* db);

}  // namespace ipconv
