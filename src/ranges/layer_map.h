// Ranges of several inputs laid over one another: for every address, the
// last input that covers it gives its location, and within one input a
// later record overrides an earlier one. Addresses no input covers get the
// empty location (empty country, empty area).
//
// The map is a sorted list of segments that do not overlap, each naming a
// location from a table in which every distinct location is stored once.
// An input whose records come in address order without overlaps (a source,
// a qqwry.dat, most CSV files) is appended as it is; any other is first put
// in order by a sweep over its records' ends, the latest record winning.
// Each input is then merged over the map in one linear pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "ranges/ip_database.h"
#include "platform/console.h"

namespace ipconv {

struct LayerLocation {
  std::string country;
  std::string area;
  TextEncoding encoding;
};

struct LayerSegment {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t location;  // index into LayerMap::locations
};

struct LayerMap {
  std::vector<LayerLocation> locations;  // [0] is the empty location
  StringMap<std::uint32_t> location_of;  // finding a key allocates nothing
  std::vector<LayerSegment> segments;    // the layers so far, in address order
  std::vector<LayerSegment> layer;       // the input being added, in its order
  bool layer_in_order = true;            // each record starts after the last one's end
  std::string key;                       // scratch for the lookup key
  std::uint32_t last_location = 0;       // the location of the last record added

  LayerMap();
};

inline constexpr std::uint32_t kEmptyLocation = 0;

// Makes room for `records` records of the input being added.
void layer_map_expect(LayerMap* map, std::size_t records);

// Adds one record of the input being added (start <= end).
void layer_map_add(LayerMap* map, std::uint32_t start, std::uint32_t end, std::string_view country,
                   std::string_view area, TextEncoding encoding);

// Lays the input added since the last call over the map; returns how many
// addresses it took over from the inputs before it.
std::uint64_t layer_map_commit(LayerMap* map);

// How many addresses no input covers.
std::uint64_t layer_map_uncovered(const LayerMap* map);

// The map as a database: every range from 0.0.0.0 to 255.255.255.255 in
// address order (positions count up from 0 by one), gaps as ranges of the
// empty location, texts in `encoding`
// (converted once per location; UTF-8 texts become code page 936 by the
// converter's own rules, '?' for what it cannot map and for a leading byte
// 0x01 or 0x02). The map must outlive the object.
// `lossy`, when given, gets the texts that lost characters on the way to
// code page 936: how many, and the first as it was.
struct LossyTexts {
  std::uint64_t count = 0;
  std::string first;
};
IpDatabasePtr layer_map_database(const LayerMap* map, TextEncoding encoding,
                                 LossyTexts* lossy = nullptr);

}  // namespace ipconv
