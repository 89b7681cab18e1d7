// Writer of CSV and TSV range lists, the form `ipconv-check dump` prints and
// ipconv-build writes:
//
//   CSV   header "start,end,country,area", dotted addresses, UTF-8 texts,
//         RFC 4180 quoting (a field holding a comma, a quote or a line
//         break is quoted, its quotes doubled), CR LF line ends
//   TSV   the same fields apart by TABs, LF line ends, no quoting; a text
//         that holds a TAB or a line break cannot be written
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ipconv {

enum class TableForm { kCsv, kTsv };

void table_append_header(std::string* out, TableForm form);

// Appends one row. False, with nothing appended, when a text holds what the
// form cannot carry (TSV: a TAB or a line break).
bool table_append_row(std::string* out, TableForm form, std::uint32_t start, std::uint32_t end,
                      std::string_view country, std::string_view area);

}  // namespace ipconv
