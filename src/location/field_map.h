// Location fields taken by position from a text of fields apart by a
// separator (TAB in the records of .ipdb, .datx and 17monipdb.dat): which
// field of the vocabulary each position gives, and the split itself.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// the text's last is empty. Splits no further than the map reaches.
inline void field_map_split(const FieldMap& map, std::string_view text, char separator,
                            Location* location) {
  std::array<std::string_view, 32> small;
  std::vector<std::string_view> large;
  std::string_view* pieces = small.data();
  if (map.span > small.size()) {
    large.resize(map.span);
    pieces = large.data();
  }
  std::size_t count = 0;
  while (count < map.span) {
    const std::size_t cut = text.find(separator);
    pieces[count++] = text.substr(0, cut);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    location->text[f] = map.at[f] < count ? pieces[map.at[f]] : std::string_view();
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
