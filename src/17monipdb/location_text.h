// Turns a source location text (UTF-8, four TAB-separated fields) into the
// GBK `country` and `area` of a record. Works in fixed process-wide buffers
// that every call overwrites: not re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ranges/ip_database.h"

namespace ipconv {

inline constexpr std::size_t kLocationTextCapacity = 256;

// Raw text, then its GBK form, then the four fields split at the TABs;
// read from its start it is the country.
extern char location_text_buffer[kLocationTextCapacity];
// The UTF-16 form of the text between decoding and encoding.
extern char16_t location_wide_buffer[kLocationTextCapacity];
// The area: the fields after the first, repeats dropped, joined.
extern char location_area_buffer[kLocationTextCapacity];

// Bytes that begin a country or an area in qqwry.dat only as a redirect's
// mode; a text of ours never begins with one.
inline bool is_mode_byte(char c) { return c == '\x01' || c == '\x02'; }

// Gives a text that begins with a mode byte '?' in its place, the code
// page's own mark for what it cannot carry. Bytes further on stay.
inline void mask_leading_mode_byte(char* text) {
  if (is_mode_byte(text[0])) text[0] = '?';
}

// Sets `record->country` and `record->area` from `length` (0..255) bytes of
// raw text; `start` and `end` are left alone. A country or an area that
// would begin with byte 0x01 or 0x02 begins with '?' instead.
void normalize_location_text(const std::uint8_t* raw, std::size_t length, IpRecord* record);

}  // namespace ipconv
