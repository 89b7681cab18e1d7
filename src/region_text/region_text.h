// ip2region's source text, from which its xdb files are made: one range a
// line, in UTF-8,
//
//   1.0.1.0|1.0.3.255|中国|0|福建省|福州市|电信
//   2001:db8::/32|中国|0|0|0|0
//
// a start and an end, or a network, then the region: the rest of the line,
// one text of fields apart by '|', read by the layout of the file's regions
// (xdb/region_fields.h). Lines that begin with '#' and blank
// lines are skipped; lines end in LF or CR LF. Ranges of either family may
// come in any order; a later line overrides an earlier one, as a later
// row of a table does, and a line with an empty region gives no location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ranges/ip_database.h"
#include "text/fields.h"
#include "xdb/region_fields.h"

namespace ipconv {

// Whether the text's first line that is not a comment (in `head`, the
// whole file when `complete`) is a range of this form.
bool region_text_matches(std::string_view head, bool complete);

bool region_text_open(IpDatabase* db);
// The next line's range: `position` counts up from 0 by one. False at the
// end, or at a bad line (the object's error says why, its place the line's
// number). A line without a region has no data.
bool region_text_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
void region_text_close(IpDatabase* db);

inline constexpr IpDatabaseOps region_text_ops = {
    .open = region_text_open,
    .get = region_text_get,
    .find = nullptr,  // read once, in order
    .close = region_text_close,
    .find6 = nullptr,
};

IpDatabasePtr region_text_new(const std::uint8_t* data, std::size_t size, RegionChoice choice);
// How its regions are read: "country|region|city|isp|country_code".
std::string region_text_layout(const IpDatabase* db);

struct RegionTextWritten {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
};

// Writes a line for each range of `ranges` that has a location, IPv4
// then IPv6, the region made of its fields by `region`; ranges without one
// are left out. False, with `*error`, for a field that holds '|' or a line
// break, and nothing replaced.
bool region_text_write(IpDatabase* ranges, const FieldTemplate& region,
                       const std::filesystem::path& path, RegionTextWritten* written,
                       std::string* error);

}  // namespace ipconv
