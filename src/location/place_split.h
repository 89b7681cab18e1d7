// The fields that a location's two texts hold implicitly, as qqwry.dat and
// ipv6wry.db write them, and those two texts made back from fields.
//
// The first text, the place, runs its names together most general first:
// a country, then a region, city and district ("美国加利福尼亚州", "日本东京都"),
// with "中国" left out before a Chinese province-level division
// ("广东省深圳市南山区", "广西南宁市", "北京市", "香港"). The second, the
// area, names the network: a carrier ("电信", "联通"), carriers joined by
// '/' ("电信/联通"), a carrier and then the range's owner
// ("联通/北京百度网讯科技有限公司联通节点"), or the owner alone ("阿里云").
//
//   place:  [country] [region [city [district]]] [rest: not recovered]
//         | country–region[–city[–district]]  (en dashes, as CZDB files write it)
//   area:   [province [city]] carrier{/carrier} [/owner]  |  owner
//
// What the names tables (location_names.h) recognise becomes a field; what
// follows the last name recognised stays in the place text alone.
//
// A split makes a fixed number of table lookups (each a binary search plus
// a walk over the names that share the text's first character) and one
// carrier test per '/'-separated part of the area: work linear in the
// texts, no allocation. Both texts of a real file's location take about
// half a microsecond.
#pragma once

#include <string>
#include <string_view>

#include "location/location.h"

namespace ipconv {

// Views into the two texts split (or into static tables: an implied
// "中国", the codes): valid while those texts are.
struct SplitPlace {
  std::string_view country;
  std::string_view country_code;  // ISO 3166-1 alpha-2; HK, MO, TW for those regions of 中国
  std::string_view region;        // as written: "广东省", "广西", "加利福尼亚州"
  std::string_view region_code;   // ISO 3166-2: "CN-GD", "US-CA"
  std::string_view city;  // a municipality is its own city: "北京市海淀区" has city 北京市
  std::string_view district;
  std::string_view isp;    // the carriers, without a province before them ("广东电信": 电信)
  std::string_view owner;  // the rest of the area after the carriers and a '/'
  // Whether compose_place of these fields gives the text back byte for
  // byte; false where the split left something out (a rest no table knows,
  // spaces around the text, an explicit "中国", a province before a
  // carrier, the publisher's "CZ88.NET" placeholder).
  bool place_whole = false;
  bool area_whole = false;
  // The place names a block of addresses, not a place ("局域网", "保留地址",
  // "本机地址", "IANA"): it gives no field.
  bool not_a_place = false;
};

// Splits the two texts (UTF-8) into `*out`; true when the place gave a
// country (a region of China gives 中国). The area is split either way.
bool split_place(std::string_view place, std::string_view area, SplitPlace* out);

// Writes the fields of `split` that are not empty into those of `*location`
// that are.
void split_place_fill(const SplitPlace& split, Location* location);

// The two texts of `fields`: its place and area as they are when it has
// them; otherwise the place is country, region, city and district run
// together most general first ("中国" left out before a region of China, a
// municipality's city left out after it, a space only between two ASCII
// letters or digits, the country's Chinese name from its code when it has
// no name), and the area is isp and owner joined with '/'.
void compose_place(const Location& fields, std::string* place, std::string* area);

}  // namespace ipconv
