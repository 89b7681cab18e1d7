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
// A row whose texts are empty is no location, and reads back as none. An
// IPv6 range inside ::ffff:0:0/96 would read back as IPv4: one without a
// location is left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "address/address.h"
#include "ranges/ip_database.h"
#include "text/text_encoding.h"

namespace ipconv {

enum class TableForm { kCsv, kTsv };

void table_append_header(std::string* out, TableForm form);

// Appends one row. False, with nothing appended, when a text holds what the
// form cannot carry (TSV: a TAB or a line break).
bool table_append_row(std::string* out, TableForm form, Family family, Uint128 start, Uint128 end,
                      std::string_view country, std::string_view area);

// Writes every range of `ranges` (both families, IPv4 first) as a table to
// `output` (a UTF-8 path, replaced in one step once whole) or, for "-", to
// standard output, a block at a time, after a UTF-8 byte order mark when
// `bom`; `*size` is the bytes written. False, with `*error`, when a text
// cannot be carried or the writing fails; a file is then left as it was.
bool table_write(IpDatabase* ranges, TableForm form, TextEncoding encoding, bool bom,
                 const std::string& output, std::uint64_t* size, std::string* error);

}  // namespace ipconv
