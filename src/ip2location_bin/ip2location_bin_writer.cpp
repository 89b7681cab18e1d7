// Writer of IP2Location BIN files; what it writes is told in the header.
#include "ip2location_bin/ip2location_bin_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>

#include "address/address_bytes.h"
#include "base/bytes.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

// The columns filled from fields, one slot each; the others hold "-".
enum Slot : std::size_t {
  kSlotCountry,
  kSlotRegion,
  kSlotCity,
  kSlotIsp,
  kSlotZipCode,
  kSlotTimeZone,
  kSlotDistrict,
  kSlotAsn,
  kSlotAs,
  kSlotLatitude,
  kSlotLongitude,
  kSlots,
};
constexpr std::size_t kTextSlots = kSlotLatitude;

constexpr Ip2lColumn kSlotColumn[kSlots] = {
    Ip2lColumn::kCountry, Ip2lColumn::kRegion,   Ip2lColumn::kCity,      Ip2lColumn::kIsp,
    Ip2lColumn::kZipCode, Ip2lColumn::kTimeZone, Ip2lColumn::kDistrict,  Ip2lColumn::kAsn,
    Ip2lColumn::kAs,      Ip2lColumn::kLatitude, Ip2lColumn::kLongitude,
};

// The text slots after the country, with their fields.
struct TextSlot {
  Slot slot;
  Field field;
};
constexpr TextSlot kPlainSlots[] = {
    {kSlotRegion, Field::kRegion},     {kSlotCity, Field::kCity},
    {kSlotIsp, Field::kIsp},           {kSlotZipCode, Field::kPostalCode},
    {kSlotTimeZone, Field::kTimeZone}, {kSlotDistrict, Field::kDistrict},
    {kSlotAsn, Field::kAsn},           {kSlotAs, Field::kOwner},
};

// Fields no database type has a column for.
constexpr Field kFieldsWithoutColumn[] = {Field::kRegionCode, Field::kContinentCode, Field::kPlace,
                                          Field::kArea};

Slot slot_of_field(Field field) {
  switch (field) {
    case Field::kCountry:
    case Field::kCountryCode:
      return kSlotCountry;
    case Field::kLatitude:
      return kSlotLatitude;
    case Field::kLongitude:
      return kSlotLongitude;
    default:
      for (const TextSlot& s : kPlainSlots) {
        if (s.field == field) return s.slot;
      }
      return kSlots;
  }
}

// A location as the file will hold it: per text slot 0 (no text, "-") or
// 1 + the text's offset in its slot's arena; the coordinates as f32 bits.
using Loc = std::array<std::uint32_t, kSlots>;

std::uint32_t hash_bytes(const void* data, std::size_t size) {
  const std::size_t h =
      std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// A set of things stored once, each known by a 32-bit id: open addressing
// with linear probing, each cell the key's hash (high half) and id + 1 (0:
// empty), at most half full. The keys stay with the caller, who tells
// whether the key of an id is the one sought.
struct IdTable {
  std::vector<std::uint64_t> cells;
  std::size_t count = 0;

  // The id of the key of `hash` that `same` accepts, or the one `make`
  // gives it, added.
  template <typename Same, typename Make>
  std::uint32_t find_or_add(std::uint32_t hash, Same same, Make make) {
    if (2 * (count + 1) > cells.size()) grow();
    const std::size_t mask = cells.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t cell = cells[i];
      if (cell == 0) {
        const std::uint32_t id = make();
        cells[i] = std::uint64_t{hash} << 32 | (std::uint64_t{id} + 1);
        ++count;
        return id;
      }
      const auto id = static_cast<std::uint32_t>(cell - 1);
      if ((cell >> 32) == hash && same(id)) return id;
    }
  }

  void grow() {
    std::vector<std::uint64_t> old = std::move(cells);
    cells.assign(std::max<std::size_t>(1024, 2 * old.size()), 0);
    const std::size_t mask = cells.size() - 1;
    for (const std::uint64_t cell : old) {
      if (cell == 0) continue;
      std::size_t i = (cell >> 32) & mask;
      while (cells[i] != 0) i = (i + 1) & mask;
      cells[i] = cell;
    }
  }

  void release() {
    cells = {};
    count = 0;
  }
};

// The texts of one slot, each stored once: a length byte and the bytes
// (the country: code padded to two bytes, then the name). An entry's bytes
// say how long it is, so equal leading bytes are equal entries.
struct Arena {
  std::vector<std::uint8_t> bytes;
  IdTable table;  // ids: offsets in `bytes`
  // The text of the range before and its value, to skip looking it up again.
  std::string last;
  std::uint32_t last_value = 0;
};

// What one location became.
struct Converted {
  std::uint32_t loc = 0;
  FieldSet held = 0;      // fields in the loc
  FieldSet refused = 0;   // fields the file cannot hold, whatever its type
  std::uint32_t cut = 0;  // slots whose text was cut
  bool rounded = false;
};

constexpr std::uint64_t kMaxFileSize = UINT32_MAX;
constexpr std::uint64_t kLastEpoch = 253402300799;  // 9999-12-31 23:59:59
constexpr std::size_t kArenaMax = UINT32_MAX - 2 * (1 + kIp2lBinTextMax + 3);

// The key of a location by where its texts are.
struct PlaceKey {
  std::array<const char*, kFieldCount> data{};
  std::array<std::uint32_t, kFieldCount> size{};  // a text over 4 GiB is cut anyway
  bool operator==(const PlaceKey&) const = default;
};

PlaceKey place_key(const Location& location) {
  PlaceKey key;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    key.data[i] = location.text[i].data();
    key.size[i] =
        static_cast<std::uint32_t>(std::min<std::size_t>(location.text[i].size(), UINT32_MAX));
  }
  return key;
}

struct Builder {
  std::array<Arena, kTextSlots> arenas;
  std::vector<Loc> locs;  // locs[0]: no data
  IdTable loc_table;
  std::vector<std::array<std::uint64_t, 2>> loc_ranges;  // input ranges per loc and family
  // Each distinct location given, once: its key (what its texts are, or
  // where with texts_stay), what it became, and its ranges per family;
  // and the one of the range before.
  bool by_place = false;
  std::vector<std::uint8_t> keys;   // by content: the keys one after another
  std::vector<std::size_t> key_at;  // by content: where each begins, then the end
  std::vector<PlaceKey> place_keys;
  std::vector<Converted> converted;
  std::vector<std::array<std::uint64_t, 2>> location_ranges;
  IdTable location_table;
  std::vector<std::uint8_t> key, last_key;
  PlaceKey last_place;
  std::uint32_t last_id = 0;
  bool have_last = false;
  // Rows: the first address and the loc of each.
  std::vector<std::uint32_t> from4, loc4;
  std::vector<Uint128> from6;
  std::vector<std::uint32_t> loc6;
  // The next address each family expects, and whether it is past the end.
  Uint128 next[2] = {0, 0};
  bool done[2] = {false, false};
  bool in_ipv6 = false;
  std::uint64_t ipv6_data = 0;
};

// `text` cut to at most 255 bytes at the end of a UTF-8 character.
std::string_view cut_text(std::string_view text, bool* cut) {
  *cut = text.size() > kIp2lBinTextMax;
  if (!*cut) return text;
  std::size_t size = kIp2lBinTextMax;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

// The value (1 + offset) of an entry in the arena, stored there if new.
bool intern(Arena* arena, const std::uint8_t* entry, std::size_t entry_size, std::uint32_t* value,
            std::string* error) {
  bool full = false;
  const std::uint32_t offset = arena->table.find_or_add(
      hash_bytes(entry, entry_size),
      [&](std::uint32_t at) {
        return entry_size <= arena->bytes.size() - at &&
               std::memcmp(arena->bytes.data() + at, entry, entry_size) == 0;
      },
      [&] {
        const auto at = static_cast<std::uint32_t>(arena->bytes.size());
        full = at > kArenaMax;
        arena->bytes.insert(arena->bytes.end(), entry, entry + entry_size);
        return at;
      });
  if (full) {
    *error = "texts past the 4 GiB a BIN file can address";
    return false;
  }
  *value = offset + 1;
  return true;
}

bool intern_text(Arena* arena, std::string_view text, std::uint32_t* value, std::string* error) {
  if (text == arena->last && arena->last_value != 0) {
    *value = arena->last_value;
    return true;
  }
  std::uint8_t entry[1 + kIp2lBinTextMax];
  entry[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(entry + 1, text.data(), text.size());
  if (!intern(arena, entry, 1 + text.size(), value, error)) return false;
  arena->last.assign(text);
  arena->last_value = *value;
  return true;
}

// The country: the code (up to two bytes, "-" when none) padded with a
// space, then the name ("-" when none).
bool intern_country(Arena* arena, std::string_view code, std::string_view name,
                    std::uint32_t* value, std::string* error) {
  if (code.empty()) code = "-";
  if (name.empty()) name = "-";
  std::uint8_t entry[kIp2lBinCountryCodeSize + 1 + kIp2lBinTextMax];
  entry[0] = static_cast<std::uint8_t>(code.size());
  entry[1] = static_cast<std::uint8_t>(code[0]);
  entry[2] = static_cast<std::uint8_t>(code.size() > 1 ? code[1] : ' ');
  entry[3] = static_cast<std::uint8_t>(name.size());
  std::memcpy(entry + 4, name.data(), name.size());
  const std::size_t size = 4 + name.size();
  if (arena->last_value != 0 && arena->last.size() == size &&
      std::memcmp(arena->last.data(), entry, size) == 0) {
    *value = arena->last_value;
    return true;
  }
  if (!intern(arena, entry, size, value, error)) return false;
  arena->last.assign(reinterpret_cast<const char*>(entry), size);
  arena->last_value = *value;
  return true;
}

// An offset from UTC as the BIN's time zone column holds it: "+08:00".
bool is_utc_offset(std::string_view text) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  return text.size() == 6 && (text[0] == '+' || text[0] == '-') && digit(1) && digit(2) &&
         text[3] == ':' && digit(4) && digit(5);
}

bool parse_whole(std::string_view text, double* value) {
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return failed == std::errc() && end == text.data() + text.size() && std::isfinite(*value);
}

// The coordinates as f32; false when they are not a place.
bool coordinates(std::string_view latitude, std::string_view longitude, float* lat, float* lon,
                 bool* rounded) {
  double la, lo;
  if (!parse_whole(latitude, &la) || !parse_whole(longitude, &lo)) return false;
  if (std::fabs(la) > 90 || std::fabs(lo) > 180 || (la == 0 && lo == 0)) return false;
  // The f32 nearest the text; from the double where it is below the
  // smallest f32.
  if (std::from_chars(latitude.data(), latitude.data() + latitude.size(), *lat).ec != std::errc()) {
    *lat = static_cast<float>(la);
  }
  if (std::from_chars(longitude.data(), longitude.data() + longitude.size(), *lon).ec !=
      std::errc()) {
    *lon = static_cast<float>(lo);
  }
  // Rounded when the shortest text of the f32 is another number.
  *rounded = false;
  for (const auto& [f, d] : {std::pair{*lat, la}, std::pair{*lon, lo}}) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, f, std::chars_format::fixed).ptr;
    double back;
    parse_whole(std::string_view(text, static_cast<std::size_t>(end - text)), &back);
    *rounded |= back != d;
  }
  return true;
}

std::uint32_t loc_id(Builder* b, const Loc& loc) {
  return b->loc_table.find_or_add(
      hash_bytes(loc.data(), sizeof loc), [&](std::uint32_t id) { return b->locs[id] == loc; },
      [&] {
        b->locs.push_back(loc);
        b->loc_ranges.push_back({0, 0});
        return static_cast<std::uint32_t>(b->locs.size() - 1);
      });
}

bool convert(Builder* b, const Location& location, Converted* c, std::string* error) {
  *c = Converted{};
  Loc loc{};
  const auto refuse = [&](Field field) { c->refused |= field_bit(field); };
  const auto hold = [&](Field field) { c->held |= field_bit(field); };
  // The country.
  std::string_view code = location[Field::kCountryCode];
  std::string_view name = location[Field::kCountry];
  if (code == "-" || code.size() > 2) {
    refuse(Field::kCountryCode);
    code = {};
  }
  if (name == "-") {
    refuse(Field::kCountry);
    name = {};
  }
  bool cut = false;
  name = cut_text(name, &cut);
  if (!code.empty() || !name.empty()) {
    if (!code.empty()) hold(Field::kCountryCode);
    if (!name.empty()) hold(Field::kCountry);
    if (cut) c->cut |= 1u << kSlotCountry;
    if (!intern_country(&b->arenas[kSlotCountry], code, name, &loc[kSlotCountry], error)) {
      return false;
    }
  }
  for (const TextSlot& s : kPlainSlots) {
    std::string_view text = location[s.field];
    if (text.empty()) continue;
    if (text == "-" || (s.slot == kSlotTimeZone && !is_utc_offset(text))) {
      refuse(s.field);
      continue;
    }
    text = cut_text(text, &cut);
    if (cut) c->cut |= 1u << s.slot;
    if (!intern_text(&b->arenas[s.slot], text, &loc[s.slot], error)) return false;
    hold(s.field);
  }
  const std::string_view latitude = location[Field::kLatitude];
  const std::string_view longitude = location[Field::kLongitude];
  if (!latitude.empty() || !longitude.empty()) {
    float lat, lon;
    if (coordinates(latitude, longitude, &lat, &lon, &c->rounded)) {
      loc[kSlotLatitude] = std::bit_cast<std::uint32_t>(lat);
      loc[kSlotLongitude] = std::bit_cast<std::uint32_t>(lon);
      hold(Field::kLatitude);
      hold(Field::kLongitude);
    } else {
      if (!latitude.empty()) refuse(Field::kLatitude);
      if (!longitude.empty()) refuse(Field::kLongitude);
    }
  }
  for (const Field field : kFieldsWithoutColumn) {
    if (!location[field].empty()) refuse(field);
  }
  c->loc = loc_id(b, loc);
  return true;
}

// A 64-bit hash of bytes, eight at a time.
std::uint64_t hash_key(const std::uint8_t* p, std::size_t size) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  for (; size >= 8; p += 8, size -= 8) {
    h = (h ^ load_le(p, 8)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  h = (h ^ load_le(p, static_cast<unsigned>(size))) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// The key of a location by what its texts are: per field its size and
// bytes.
void content_key(const Location& location, std::vector<std::uint8_t>* key) {
  std::size_t size = 4 * kLocationSlots;
  for (const std::string_view text : location.text) size += text.size();
  key->resize(size);
  std::uint8_t* p = key->data();
  for (const std::string_view text : location.text) {
    store_le32(p, static_cast<std::uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(p + 4, text.data(), text.size());
    p += 4 + text.size();
  }
}

std::uint32_t hash_place(const PlaceKey& key) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    h = (h ^ reinterpret_cast<std::uintptr_t>(key.data[i]) ^ (std::uint64_t{key.size[i]} << 48)) *
        0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return static_cast<std::uint32_t>(h);
}

// The loc of a location, converted the first time it is seen; its ranges
// counted per family.
bool take_location(Builder* b, const Location& location, unsigned part, std::uint32_t* loc,
                   std::string* error) {
  bool failed = false;
  const auto make = [&] {
    Converted c;
    failed = !convert(b, location, &c, error);
    b->converted.push_back(c);
    b->location_ranges.push_back({0, 0});
    return static_cast<std::uint32_t>(b->converted.size() - 1);
  };
  std::uint32_t id;
  if (b->by_place) {
    const PlaceKey key = place_key(location);
    if (b->have_last && key == b->last_place) {
      id = b->last_id;
    } else {
      id = b->location_table.find_or_add(
          hash_place(key), [&](std::uint32_t at) { return b->place_keys[at] == key; },
          [&] {
            b->place_keys.push_back(key);
            return make();
          });
      b->last_place = key;
    }
  } else {
    content_key(location, &b->key);
    const std::vector<std::uint8_t>& key = b->key;
    if (b->have_last && key == b->last_key) {
      id = b->last_id;
    } else {
      id = b->location_table.find_or_add(
          static_cast<std::uint32_t>(hash_key(key.data(), key.size())),
          [&](std::uint32_t at) {
            const std::size_t from = b->key_at[at];
            return b->key_at[at + 1] - from == key.size() &&
                   std::memcmp(b->keys.data() + from, key.data(), key.size()) == 0;
          },
          [&] {
            b->keys.insert(b->keys.end(), key.begin(), key.end());
            b->key_at.push_back(b->keys.size());
            return make();
          });
      b->key.swap(b->last_key);
    }
  }
  if (failed) return false;
  b->have_last = true;
  b->last_id = id;
  ++b->location_ranges[id][part];
  *loc = b->converted[id].loc;
  return true;
}

// A row from `start` with `loc`, after a row without data over any gap
// since the family's last range; a row like the one before is not added.
template <typename Address>
void put_row(std::vector<Address>* from, std::vector<std::uint32_t>* locs, Uint128* next,
             Uint128 start, Uint128 end, std::uint32_t loc, bool* done, Uint128 max) {
  const auto push = [&](Uint128 address, std::uint32_t l) {
    if (!locs->empty() && locs->back() == l) return;
    from->push_back(static_cast<Address>(address));
    locs->push_back(l);
  };
  if (start > *next) push(*next, 0);
  push(start, loc);
  *done = end == max;
  *next = end + 1;
}

bool add_range(Builder* b, const LocationRange& range, Ip2lBinWritten* written,
               std::string* error) {
  const bool ipv6 = range.family == Family::kIpv6;
  const unsigned part = ipv6 ? 1 : 0;
  const Uint128 max = family_max(range.family);
  if (!ipv6 && b->in_ipv6) {
    *error = "an IPv4 range after IPv6 ones: " + range_text(range.family, range.start, range.end);
    return false;
  }
  b->in_ipv6 |= ipv6;
  if (range.end < range.start || range.end > max || b->done[part] || range.start < b->next[part]) {
    *error = "a range out of address order: " + range_text(range.family, range.start, range.end);
    return false;
  }
  std::uint32_t loc = 0;
  if (!range.location.empty() && !take_location(b, range.location, part, &loc, error)) {
    return false;
  }
  if (!ipv6) {
    put_row(&b->from4, &b->loc4, &b->next[0], range.start, range.end, loc, &b->done[0], max);
    return true;
  }
  const auto put = [&](Uint128 start, Uint128 end, std::uint32_t l) {
    put_row(&b->from6, &b->loc6, &b->next[1], start, end, l, &b->done[1], max);
  };
  const bool meets_mapped = range.start <= kIpv4MappedLast && range.end >= kIpv4MappedFirst;
  if (loc != 0) {
    if (meets_mapped) ++written->mapped_left_out;
    if (range.start < kIpv4MappedFirst || range.end > kIpv4MappedLast) ++b->ipv6_data;
    if ((range.start <= kIp2lTeredoLast && range.end >= kIp2lTeredoFirst) ||
        (range.start <= kIp2l6to4Last && range.end >= kIp2l6to4First)) {
      ++written->answered_from_ipv4;
    }
  }
  if (!meets_mapped) {
    put(range.start, range.end, loc);
    return true;
  }
  // ::ffff:0:0/96 is the IPv4 part's: no data in the IPv6 part.
  if (range.start < kIpv4MappedFirst) put(range.start, kIpv4MappedFirst - 1, loc);
  put(std::max(range.start, kIpv4MappedFirst), std::min(range.end, kIpv4MappedLast), 0);
  if (range.end > kIpv4MappedLast) put(kIpv4MappedLast + 1, range.end, loc);
  return true;
}

// The type of fewest columns, then of the lowest number, that has a column
// for every slot in `present`.
int smallest_type(std::uint32_t present) {
  int best = 0;
  for (int type = 1; type <= kIp2lBinTypeMax; ++type) {
    bool holds = true;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      if ((present >> slot & 1) && ip2l_bin_column(type, kSlotColumn[slot]) == 0) holds = false;
    }
    if (holds && (best == 0 || ip2l_bin_columns(type) < ip2l_bin_columns(best))) best = type;
  }
  return best;
}

// One family's rows as written: locs projected to the type's columns,
// adjacent rows alike merged, a last row on the last address dropped.
template <typename Address>
void final_rows(const std::vector<Address>& from, const std::vector<std::uint32_t>& locs,
                const std::vector<std::uint32_t>& projected, Address max,
                std::vector<Address>* out_from, std::vector<std::uint32_t>* out_locs,
                Ip2lBinWritten* written) {
  for (std::size_t i = 0; i < from.size(); ++i) {
    const std::uint32_t p = projected[locs[i]];
    if (!out_locs->empty() && out_locs->back() == p) continue;
    out_from->push_back(from[i]);
    out_locs->push_back(p);
  }
  if (out_from->size() > 1 && out_from->back() == max) {
    out_from->pop_back();
    out_locs->pop_back();
    ++written->last_address_changed;
  }
}

// The index of one family: for each value of the top 16 bits, the first
// and last row that meet it.
template <typename Address>
void build_index(const std::vector<Address>& from, Address max, unsigned shift,
                 std::uint8_t* index) {
  std::vector<bool> seen(kIp2lBinIndexEntries, false);
  for (std::size_t i = 0; i < from.size(); ++i) {
    const Address last = i + 1 < from.size() ? static_cast<Address>(from[i + 1] - 1) : max;
    const auto p0 = static_cast<std::size_t>(from[i] >> shift);
    const auto p1 = static_cast<std::size_t>(last >> shift);
    for (std::size_t p = p0; p <= p1; ++p) {
      if (!seen[p]) store_le32(index + p * kIp2lBinIndexEntrySize, static_cast<std::uint32_t>(i));
      seen[p] = true;
      store_le32(index + p * kIp2lBinIndexEntrySize + 4, static_cast<std::uint32_t>(i));
    }
  }
}

// The file's parts: header and indexes, IPv4 rows, IPv6 rows, texts.
struct Parts {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> rows4;
  std::vector<std::uint8_t> rows6;
  std::vector<std::uint8_t> texts_head;
  Builder builder;
  std::vector<std::size_t> arenas;  // the slots whose arena is written, in order
};

// The first text: the country "-" with the name "-", whose first two bytes
// are also the text "-" that every other column without data points to.
constexpr std::uint8_t kDashes[] = {1, '-', ' ', 1, '-'};

template <typename Address>
void write_rows(const std::vector<Address>& from, const std::vector<std::uint32_t>& locs,
                const std::vector<std::uint8_t>& columns, std::size_t column_bytes,
                std::size_t address_size, Address max, std::vector<std::uint8_t>* out) {
  const std::size_t row_size = address_size + column_bytes;
  out->resize((from.size() + 1) * row_size);
  std::uint8_t* p = out->data();
  for (std::size_t i = 0; i <= from.size(); ++i, p += row_size) {
    const bool closing = i == from.size();
    const Address address = closing ? max : from[i];
    if constexpr (sizeof(Address) == 4) {
      store_le32(p, address);
    } else {
      store_le128(p, address);
    }
    const std::uint32_t loc = closing ? 0 : locs[i];
    std::memcpy(p + address_size, columns.data() + std::size_t{loc} * column_bytes, column_bytes);
  }
}

bool build_parts(const Ip2lBinRanges& next, const Ip2lBinWriteOptions& options, Parts* parts,
                 Ip2lBinWritten* written, std::string* error) {
  *written = Ip2lBinWritten{};
  if (options.db_type < 0 || options.db_type > kIp2lBinTypeMax) {
    *error = "no database type DB" + std::to_string(options.db_type) + " (there are DB1 to DB26)";
    return false;
  }
  Builder& b = parts->builder;
  b.by_place = options.texts_stay;
  b.key_at.push_back(0);
  loc_id(&b, Loc{});
  LocationRange range;
  while (next(&range)) {
    if (!add_range(&b, range, written, error)) return false;
  }
  b.loc_table.release();
  b.location_table.release();
  b.keys = {};
  b.key_at = {};
  b.place_keys = {};
  // What the ranges had and what became of it, per location.
  std::array<std::uint64_t, kFieldCount> held_seen{};  // ranges whose value went into their loc
  std::array<std::uint64_t, kSlots> cut_seen{};        // ranges whose text was cut, per slot
  std::uint64_t rounded_seen = 0;
  std::uint32_t present = 0;  // slots some range has a value in
  for (std::size_t id = 0; id < b.converted.size(); ++id) {
    const Converted& c = b.converted[id];
    const std::uint64_t ranges = b.location_ranges[id][0] + b.location_ranges[id][1];
    b.loc_ranges[c.loc][0] += b.location_ranges[id][0];
    b.loc_ranges[c.loc][1] += b.location_ranges[id][1];
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (c.held >> i & 1) held_seen[i] += ranges;
      if (c.refused >> i & 1) written->not_held[i] += ranges;
    }
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      if (c.cut >> slot & 1) cut_seen[slot] += ranges;
      if (b.locs[c.loc][slot] != 0) present |= 1u << slot;
    }
    if (c.rounded) rounded_seen += ranges;
  }
  std::array<std::size_t, kTextSlots> text_counts;
  for (std::size_t slot = 0; slot < kTextSlots; ++slot) {
    text_counts[slot] = b.arenas[slot].table.count;
    b.arenas[slot].table.release();
  }
  const bool ipv6 = options.file == Ip2lBinFile::kIpv6 ||
                    (options.file == Ip2lBinFile::kAuto && b.ipv6_data != 0);
  if (!ipv6) written->ipv6_left_out = b.ipv6_data;
  // Rows without data to the end of each family.
  if (!b.done[0]) {
    put_row(&b.from4, &b.loc4, &b.next[0], b.next[0], UINT32_MAX, 0, &b.done[0], UINT32_MAX);
  }
  if (!b.done[1]) {
    put_row(&b.from6, &b.loc6, &b.next[1], b.next[1], kUint128Max, 0, &b.done[1], kUint128Max);
  }
  const int type = options.db_type != 0 ? options.db_type : smallest_type(present);
  written->db_type = type;
  written->ipv6 = ipv6;

  // What the type holds.
  bool chosen[kSlots];
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    chosen[slot] = ip2l_bin_column(type, kSlotColumn[slot]) != 0;
  }
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    const Slot slot = slot_of_field(static_cast<Field>(f));
    if (slot != kSlots && !chosen[slot]) written->not_held[f] += held_seen[f];
  }
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (chosen[slot]) written->texts_cut += cut_seen[slot];
  }
  if (chosen[kSlotLatitude]) written->coordinates_rounded = rounded_seen;

  // Each loc as the type holds it, distinct ones numbered from 0 (no data).
  std::vector<Loc> projected_locs;
  std::vector<std::uint32_t> projected(b.locs.size());
  {
    IdTable ids;
    for (std::size_t i = 0; i < b.locs.size(); ++i) {
      Loc loc = b.locs[i];
      for (std::size_t slot = 0; slot < kSlots; ++slot) {
        if (!chosen[slot]) loc[slot] = 0;
      }
      projected[i] = ids.find_or_add(
          hash_bytes(loc.data(), sizeof loc),
          [&](std::uint32_t id) { return projected_locs[id] == loc; },
          [&] {
            projected_locs.push_back(loc);
            return static_cast<std::uint32_t>(projected_locs.size() - 1);
          });
      if (projected[i] != 0) {
        written->ranges += b.loc_ranges[i][0] + (ipv6 ? b.loc_ranges[i][1] : 0);
      }
    }
  }
  std::vector<std::uint32_t> from4, locs4;
  final_rows<std::uint32_t>(b.from4, b.loc4, projected, UINT32_MAX, &from4, &locs4, written);
  std::vector<Uint128> from6;
  std::vector<std::uint32_t> locs6;
  if (ipv6) final_rows<Uint128>(b.from6, b.loc6, projected, kUint128Max, &from6, &locs6, written);
  b.from4 = {};
  b.loc4 = {};
  b.from6 = {};
  b.loc6 = {};

  // Where everything goes.
  const unsigned columns = ip2l_bin_columns(type);
  const std::size_t column_bytes = (columns - 1) * kIp2lBinColumnSize;
  const std::size_t index_size = (ipv6 ? 2 : 1) * kIp2lBinIndexSize;
  const std::uint64_t rows4_at = kIp2lBinHeaderSize + index_size;
  const std::uint64_t rows4_size =
      (from4.size() + 1) * std::uint64_t{ip2l_bin_row_size(Family::kIpv4, columns)};
  const std::uint64_t rows6_at = rows4_at + rows4_size;
  const std::uint64_t rows6_size =
      ipv6 ? (from6.size() + 1) * std::uint64_t{ip2l_bin_row_size(Family::kIpv6, columns)} : 0;
  const std::uint64_t texts_at = rows6_at + rows6_size;
  std::uint64_t arena_at[kTextSlots] = {};
  std::uint64_t end = texts_at + sizeof kDashes;
  for (std::size_t slot = 0; slot < kTextSlots; ++slot) {
    if (!chosen[slot]) continue;
    arena_at[slot] = end;
    end += b.arenas[slot].bytes.size();
    written->texts += text_counts[slot];
    parts->arenas.push_back(slot);
  }
  if (end > kMaxFileSize) {
    *error = "a file of " + std::to_string(end) + " bytes, past the 4 GiB a BIN file can address";
    return false;
  }
  written->bytes = end;
  written->rows4 = static_cast<std::uint32_t>(from4.size() + 1);
  written->rows6 = ipv6 ? static_cast<std::uint32_t>(from6.size() + 1) : 0;

  // The columns of each projected loc, laid out once.
  std::vector<std::uint8_t> column_block(projected_locs.size() * column_bytes);
  for (std::size_t i = 0; i < projected_locs.size(); ++i) {
    const Loc& loc = projected_locs[i];
    std::uint8_t* p = column_block.data() + i * column_bytes;
    for (unsigned column = 2; column <= columns; ++column, p += kIp2lBinColumnSize) {
      std::uint32_t value = static_cast<std::uint32_t>(texts_at);  // "-"
      for (std::size_t slot = 0; slot < kSlots; ++slot) {
        if (ip2l_bin_column(type, kSlotColumn[slot]) != column) continue;
        if (slot >= kTextSlots) {
          value = loc[slot];
        } else if (loc[slot] != 0) {
          value = static_cast<std::uint32_t>(arena_at[slot] + loc[slot] - 1);
        }
      }
      store_le32(p, value);
    }
  }
  write_rows<std::uint32_t>(from4, locs4, column_block, column_bytes, 4, UINT32_MAX, &parts->rows4);
  if (ipv6) {
    write_rows<Uint128>(from6, locs6, column_block, column_bytes, kIp2lBinAddressSize6, kUint128Max,
                        &parts->rows6);
  }

  // The header and the indexes.
  parts->head.assign(kIp2lBinHeaderSize + index_size, 0);
  std::uint8_t* h = parts->head.data();
  using namespace std::chrono;
  const std::uint64_t epoch = std::min<std::uint64_t>(options.build_epoch, kLastEpoch);
  const year_month_day date{floor<days>(sys_seconds{seconds{static_cast<std::int64_t>(epoch)}})};
  h[kIp2lBinTypeAt] = static_cast<std::uint8_t>(type);
  h[kIp2lBinColumnsAt] = static_cast<std::uint8_t>(columns);
  h[kIp2lBinYearAt] = static_cast<std::uint8_t>(static_cast<int>(date.year()) % 100);
  h[kIp2lBinMonthAt] = static_cast<std::uint8_t>(static_cast<unsigned>(date.month()));
  h[kIp2lBinDayAt] = static_cast<std::uint8_t>(static_cast<unsigned>(date.day()));
  store_le32(h + kIp2lBinRows4At, written->rows4);
  store_le32(h + kIp2lBinBase4At, static_cast<std::uint32_t>(rows4_at + 1));
  store_le32(h + kIp2lBinRows6At, written->rows6);
  store_le32(h + kIp2lBinBase6At, ipv6 ? static_cast<std::uint32_t>(rows6_at + 1) : 0);
  store_le32(h + kIp2lBinIndex4At, static_cast<std::uint32_t>(kIp2lBinHeaderSize + 1));
  store_le32(h + kIp2lBinIndex6At,
             ipv6 ? static_cast<std::uint32_t>(kIp2lBinHeaderSize + kIp2lBinIndexSize + 1) : 0);
  h[kIp2lBinProductCodeAt] = kIp2lBinProductLocation;
  h[kIp2lBinProductTypeAt] = kIp2lBinProductTypeGenerated;
  store_le32(h + kIp2lBinFileSizeAt, static_cast<std::uint32_t>(end));
  build_index<std::uint32_t>(from4, UINT32_MAX, 16, h + kIp2lBinHeaderSize);
  if (ipv6) {
    build_index<Uint128>(from6, kUint128Max, 112, h + kIp2lBinHeaderSize + kIp2lBinIndexSize);
  }
  parts->texts_head.assign(kDashes, kDashes + sizeof kDashes);
  return true;
}

}  // namespace

bool ip2location_bin_build(const Ip2lBinRanges& next, const Ip2lBinWriteOptions& options,
                           std::vector<std::uint8_t>* image, Ip2lBinWritten* written,
                           std::string* error) {
  Parts parts;
  if (!build_parts(next, options, &parts, written, error)) return false;
  *image = std::move(parts.head);
  for (const auto* part : {&parts.rows4, &parts.rows6, &parts.texts_head}) {
    image->insert(image->end(), part->begin(), part->end());
  }
  for (const std::size_t slot : parts.arenas) {
    const auto& bytes = parts.builder.arenas[slot].bytes;
    image->insert(image->end(), bytes.begin(), bytes.end());
  }
  return true;
}

bool ip2location_bin_write(const Ip2lBinRanges& next, const Ip2lBinWriteOptions& options,
                           const std::filesystem::path& path, Ip2lBinWritten* written,
                           std::string* error) {
  Parts parts;
  if (!build_parts(next, options, &parts, written, error)) return false;
  std::vector<OutputPart> out = {{parts.head.data(), parts.head.size()},
                                 {parts.rows4.data(), parts.rows4.size()},
                                 {parts.rows6.data(), parts.rows6.size()},
                                 {parts.texts_head.data(), parts.texts_head.size()}};
  for (const std::size_t slot : parts.arenas) {
    const auto& bytes = parts.builder.arenas[slot].bytes;
    out.push_back({bytes.data(), bytes.size()});
  }
  return output_file_replace(path, out.data(), out.size(), error);
}

}  // namespace ipconv
