// Turns a source location text (UTF-8, four TAB-separated fields) into the
// GBK `country` and `area` of a record. Works in fixed process-wide buffers
// that every call overwrites: not re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/ip_database.h"

namespace ipconv {

inline constexpr std::size_t kLocationTextCapacity = 256;

// Raw text, then its GBK form, then the four fields split at the TABs;
// read from its start it is the country.
extern char location_text_buffer[kLocationTextCapacity];
// The UTF-16 form of the text between decoding and encoding.
extern char16_t location_wide_buffer[kLocationTextCapacity];
// The area: the fields after the first, repeats dropped, joined.
extern char location_area_buffer[kLocationTextCapacity];

// Sets `record->country` and `record->area` from `length` (0..255) bytes of
// raw text; `start` and `end` are left alone.
void normalize_location_text(const std::uint8_t* raw, std::size_t length, IpRecord* record);

}  // namespace ipconv
