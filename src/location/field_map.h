// Location fields taken by position from a text of fields apart by a
// separator (TAB in the records of .ipdb, .datx and 17monipdb.dat): which
// field of the vocabulary each position gives, and the split itself.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "location/location.h"

namespace ipconv {

struct FieldMap {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Each vocabulary field's position from 0, or kNone.
  std::array<std::size_t, kFieldCount> at;
  // How many of a text's fields reach the last position read: 0 when no
  // field is read.
  std::size_t span = 0;

  FieldMap() { at.fill(kNone); }
  void set(Field field, std::size_t position) {
    at[field_index(field)] = position;
    span = 0;
    for (const std::size_t p : at) {
      if (p != kNone && p + 1 > span) span = p + 1;
    }
  }
  bool any() const { return span != 0; }
};

// The fields of `text` that `map` reads, as views into it; a field past
// the text's last is empty. Splits no further than the map reaches: the
// text is read eight bytes at a time, each word giving the places of the
// separators in it at once (the bytes that are zero once the separator is
// XORed out of every lane), then byte by byte.
inline void field_map_split(const FieldMap& map, std::string_view text, char separator,
                            Location* location) {
  // Where each piece ends (at a separator or the text's end).
  std::size_t small[32];
  std::vector<std::size_t> large;
  std::size_t* ends = small;
  if (map.span > std::size(small)) {
    large.resize(map.span);
    ends = large.data();
  }
  std::size_t count = 0;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t lanes = 0x0101010101010101u * static_cast<std::uint8_t>(separator);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  for (; i + 8 <= text.size() && count + 1 < map.span; i += 8) {
    std::uint64_t word;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, bytes + i, 8);  // one load where the order is the machine's
    } else {
      word = load_le(bytes + i, 8);
    }
    word ^= lanes;
    // The high bit of each byte that is zero, and of no other.
    std::uint64_t zeros = ~(((word & kLow7) + kLow7) | word | kLow7);
    while (zeros != 0 && count + 1 < map.span) {
      ends[count++] = i + static_cast<std::size_t>(std::countr_zero(zeros) / 8);
      zeros &= zeros - 1;
    }
  }
  if (count + 1 < map.span) {
    for (; i < text.size() && count + 1 < map.span; ++i) {
      if (text[i] == separator) ends[count++] = i;
    }
  }
  if (count < map.span) {
    // The last piece read: up to the next separator, or the end.
    const std::size_t begin = count == 0 ? 0 : ends[count - 1] + 1;
    const std::size_t end = text.find(separator, begin);
    ends[count++] = end == std::string_view::npos ? text.size() : end;
  }
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    const std::size_t at = map.at[f];
    if (at >= count) {
      location->text[f] = {};
      continue;
    }
    const std::size_t begin = at == 0 ? 0 : ends[at - 1] + 1;
    location->text[f] = text.substr(begin, ends[at] - begin);
  }
}

// Sets the positions given as field numbers from 1 ("3"); false, with
// `*why`, for a number that is not one.
inline bool field_map_number(FieldMap* map, Field field, const std::string& number,
                             std::string* why) {
  std::size_t value = 0;
  bool ok = !number.empty() && number.size() <= 4;
  for (const char c : number) {
    ok = ok && c >= '0' && c <= '9';
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!ok || value == 0) {
    *why = "--field " + std::string(field_name(field)) + "=" + number +
           ": not a field number (1 for the first field)";
    return false;
  }
  map->set(field, value - 1);
  return true;
}

}  // namespace ipconv
