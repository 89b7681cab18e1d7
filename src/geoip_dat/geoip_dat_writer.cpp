// Writer of legacy GeoIP .dat files; what it writes is told in the header.
#include "geoip_dat/geoip_dat_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "geoip_dat/geoip_dat_countries.h"
#include "geoip_dat/geoip_dat_reader.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

// A child of a node while the tree is built: another node's index, or a
// leaf (the tag bit and a payload: a country id, or a record's offset in
// the data, 0 for none).
constexpr std::uint32_t kLeaf = 0x80000000;
constexpr std::uint32_t kEmpty = kLeaf;
constexpr std::uint32_t kUnset = 0xFFFFFFFF;

// A node count must stay below the value that ends a walk: the country
// ids' first value, or what the 3-byte node count holds (less one, so that
// the count's bytes are never FF FF FF, which readers would take for the
// structure mark).
constexpr std::uint64_t kMaxCountryNodes = kGeoipDatCountryBegin;
constexpr std::uint64_t kMaxNodes = 0xFFFFFE;
// libGeoIP computes a record's place in an int.
constexpr std::uint64_t kMaxFileSize = INT32_MAX;

unsigned countr_zero128(Uint128 v) {
  const auto low = static_cast<std::uint64_t>(v);
  return low != 0
             ? static_cast<unsigned>(std::countr_zero(low))
             : 64 + static_cast<unsigned>(std::countr_zero(static_cast<std::uint64_t>(v >> 64)));
}

unsigned bit_width128(Uint128 v) {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  return high != 0 ? 64 + static_cast<unsigned>(std::bit_width(high))
                   : static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(v)));
}

// The tree of one family, built from blocks in address order: the path to
// the last block is kept, and a block hangs off the deepest node it shares
// with that path. Every node is made once, so building is linear in the
// nodes.
struct Builder {
  std::vector<std::uint32_t>* child = nullptr;  // two per node, shared by the families
  unsigned bits = 32;
  std::uint32_t path[129] = {};  // the node at each depth on the path to the last block
  Uint128 next = 0;              // the first address in no block yet
  bool full = false;             // every address is in a block
};

std::uint32_t new_node(std::vector<std::uint32_t>* child) {
  const auto node = static_cast<std::uint32_t>(child->size() / 2);
  child->push_back(kUnset);
  child->push_back(kUnset);
  return node;
}

void builder_begin(Builder* b, std::vector<std::uint32_t>* child, unsigned bits) {
  b->child = child;
  b->bits = bits;
  b->path[0] = new_node(child);
  b->next = 0;
  b->full = false;
}

// Adds the block of `2^(bits - length)` addresses at `b->next`, which must
// be aligned to it; `length` is from 1 to `bits`.
void add_block(Builder* b, unsigned length, std::uint32_t value) {
  std::vector<std::uint32_t>& child = *b->child;
  const Uint128 start = b->next;
  // The block leaves the previous one's path where that went left and it
  // goes right: at the top bit that differs between `start` and the
  // address before it. Below that its bits are 0: it goes left.
  unsigned k = 0;
  unsigned side = 0;
  if (start != 0) {
    k = b->bits - 1 - countr_zero128(start);
    side = 1;
  }
  if (length == k + 1) {
    child[2 * std::size_t{b->path[k]} + side] = value;
  } else {
    std::uint32_t node = new_node(&child);
    child[2 * std::size_t{b->path[k]} + side] = node;
    b->path[k + 1] = node;
    for (unsigned depth = k + 2; depth < length; ++depth) {
      node = new_node(&child);
      child[2 * std::size_t{b->path[depth - 1]}] = node;
      b->path[depth] = node;
    }
    child[2 * std::size_t{b->path[length - 1]}] = value;
  }
  const Uint128 last = start + ((Uint128{1} << (b->bits - length)) - 1);
  b->full = last == family_max(b->bits == 32 ? Family::kIpv4 : Family::kIpv6);
  b->next = last + 1;
}

// Adds [b->next, end] as its largest aligned blocks, none the whole space.
void add_range(Builder* b, Uint128 end, std::uint32_t value) {
  for (;;) {
    const Uint128 start = b->next;
    const unsigned aligned = start == 0 ? b->bits : countr_zero128(start);
    const Uint128 span = end - start;  // addresses less one
    const unsigned fits = span == family_max(b->bits == 32 ? Family::kIpv4 : Family::kIpv6)
                              ? b->bits
                              : bit_width128(span + 1) - 1;
    const unsigned size_bits = std::min({aligned, fits, b->bits - 1});
    add_block(b, b->bits - size_bits, value);
    if (b->full || b->next > end) return;
  }
}

// One family's ranges on their way into a builder: neighbours of one value
// are joined, and gaps become ranges without data.
struct Feeder {
  Builder builder;
  bool open = false;
  Uint128 end = 0;  // of the open run, which starts at builder.next
  std::uint32_t value = kEmpty;
  std::uint64_t* ranges = nullptr;  // counts the runs with data
};

void feed_flush(Feeder* f) {
  if (!f->open) return;
  add_range(&f->builder, f->end, f->value);
  if (f->value != kEmpty) ++*f->ranges;
  f->open = false;
}

// [start, end] of `value`; `start` is past what was fed before.
void feed(Feeder* f, Uint128 start, Uint128 end, std::uint32_t value) {
  if (f->open) {
    if (f->value == value && (value == kEmpty || f->end + 1 == start)) {
      f->end = end;
      return;
    }
    if (f->value == kEmpty) f->end = start - 1;  // the gap joins the run without data
    feed_flush(f);
  }
  if (f->builder.next < start && value != kEmpty) add_range(&f->builder, start - 1, kEmpty);
  f->open = true;
  f->end = end;
  f->value = value;
}

// Feeds addresses without data up to `until` (exclusive) and flushes.
void feed_until(Feeder* f, Uint128 until) {
  const Uint128 covered = f->open ? f->end + 1 : f->builder.next;
  if (covered < until) feed(f, covered, until - 1, kEmpty);
  feed_flush(f);
}

// Fills the family to its last address.
void feed_finish(Feeder* f) {
  const Uint128 last = family_max(f->builder.bits == 32 ? Family::kIpv4 : Family::kIpv6);
  if (f->open && f->value == kEmpty) f->end = last;
  feed_flush(f);
  if (!f->builder.full) add_range(&f->builder, last, kEmpty);
}

// A text cut to at most `room` bytes at a UTF-8 character's start, and at
// its first NUL.
std::string_view cut_text(std::string_view text, std::size_t room) {
  text = text.substr(0, text.find('\0'));
  if (text.size() <= room) return text;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Degrees in text ("-33.8688") to the stored value, (degrees + 180) *
// 10000, rounded half away from zero; false for a malformed number or
// one past `limit` degrees.
bool parse_coordinate(std::string_view text, std::int64_t limit, std::uint32_t* stored) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::int64_t whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > limit) return false;
  }
  std::size_t digits = i;
  std::int64_t fraction = 0;  // in 1/100,000 degrees
  if (i < text.size() && text[i] == '.') {
    std::int64_t scale = 10000;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      fraction += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  if (digits == 0 || i != text.size()) return false;
  const std::int64_t value = whole * 10000 + (fraction + 5) / 10;
  if (value > limit * 10000) return false;
  *stored = static_cast<std::uint32_t>(kGeoipDatCoordinateOffset + (negative ? -value : value));
  return true;
}

// "YYYYMMDD" of a time, in UTC (days to a civil date as in H. Hinnant's
// algorithm).
std::string date_text(std::int64_t seconds) {
  std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld%02lld%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day));
  return text;
}

// The records stored so far, by their bytes: an open-addressing table of
// slots that hold a record's offset in the data (32 bits), its length (up
// to 511 bytes, 9 bits) and 23 bits of its hash; 0 is an empty slot (no
// record is at offset 0). The bytes are compared in the data itself.
struct RecordTable {
  std::vector<std::uint64_t> slots = std::vector<std::uint64_t>(1 << 10, 0);
  std::size_t used = 0;
};

std::uint64_t hash_bytes(std::string_view bytes) {
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ bytes.size();
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    h = (h ^ load_le(p + i, 8)) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  if (i < bytes.size()) {
    h = (h ^ load_le(p + i, static_cast<unsigned>(bytes.size() - i))) * 0xC4CEB9FE1A85EC53u;
  }
  return h ^ (h >> 29);
}

// The offset of `record` in `data`, appended there when it is new.
std::uint32_t record_offset(RecordTable* table, std::vector<std::uint8_t>* data,
                            std::string_view record) {
  const std::uint64_t hash = hash_bytes(record);
  const std::uint64_t tag = (hash >> 41) << 41 | std::uint64_t{record.size()} << 32;
  const auto find = [&](std::vector<std::uint64_t>& slots, std::uint64_t h) -> std::uint64_t& {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
      std::uint64_t& slot = slots[i];
      if (slot == 0) return slot;
      if ((slot & ~std::uint64_t{UINT32_MAX}) == tag &&
          std::memcmp(data->data() + static_cast<std::uint32_t>(slot), record.data(),
                      record.size()) == 0) {
        return slot;
      }
    }
  };
  std::uint64_t& slot = find(table->slots, hash);
  if (slot != 0) return static_cast<std::uint32_t>(slot);
  const auto offset = static_cast<std::uint32_t>(data->size());
  data->insert(data->end(), record.begin(), record.end());
  slot = tag | offset;
  if (++table->used * 2 > table->slots.size()) {
    // Grow: each record goes to its place in a table twice the size.
    std::vector<std::uint64_t> bigger(table->slots.size() * 2, 0);
    for (const std::uint64_t old : table->slots) {
      if (old == 0) continue;
      const auto at = static_cast<std::uint32_t>(old);
      const auto length = static_cast<std::size_t>((old >> 32) & 0x1FF);
      const std::string_view bytes(reinterpret_cast<const char*>(data->data() + at), length);
      find(bigger, hash_bytes(bytes)) = old;
    }
    table->slots = std::move(bigger);
  }
  return offset;
}

// What a location becomes in the file, with the counting of what it could
// not hold.
struct Records {
  GeoipDatEdition edition;
  Field value_field;
  Family family;
  std::vector<std::uint8_t> data{0};  // the pad byte: no record at offset 0
  RecordTable table;
  std::string record;  // scratch
  std::string last_record;
  std::uint32_t last_value = kEmpty;
  GeoipDatWritten* written;
};

std::uint32_t store_record(Records* r) {
  if (r->record == r->last_record && r->last_value != kEmpty) return r->last_value;
  r->last_record = r->record;
  r->last_value = kLeaf | record_offset(&r->table, &r->data, r->record);
  return r->last_value;
}

// What writing a location cost: the fields lost, a code outside the
// table, a text cut.
struct Effects {
  FieldSet lost = 0;
  bool outside = false;
  bool cut = false;
};

std::uint32_t value_of(Records* r, const Location& location, Effects* effects) {
  if (r->edition == GeoipDatEdition::kOrg) {
    effects->lost = location.fields() & ~field_bit(r->value_field);
    const std::string_view text = location[r->value_field];
    const std::string_view cut = cut_text(text, kGeoipDatTextBuffer - 1);
    effects->cut = cut.size() != text.size();
    if (cut.empty()) return kEmpty;
    r->record.assign(cut);
    r->record.push_back('\0');
    return store_record(r);
  }

  const std::string_view code = location[Field::kCountryCode];
  const std::size_t id = geoip_dat_country_id(code);
  effects->outside = id == 0 && !code.empty() && code != "--";
  FieldSet held = field_bit(Field::kCountryCode);
  if (id != 0) held |= field_bit(Field::kCountry) | field_bit(Field::kContinentCode);
  if (r->edition == GeoipDatEdition::kCountry) {
    effects->lost = location.fields() & ~held;
    return kLeaf | static_cast<std::uint32_t>(id);
  }
  // City Rev1: the three texts within what is left of libGeoIP's buffer.
  std::string_view region = location[Field::kRegionCode];
  const std::string_view country = geoip_dat_country(id).code;
  if (id != 0 && region.size() > 3 && region.substr(0, 2) == country && region[2] == '-') {
    region.remove_prefix(3);
  }
  std::uint32_t latitude = kGeoipDatCoordinateOffset;
  std::uint32_t longitude = kGeoipDatCoordinateOffset;
  const bool coordinates =
      parse_coordinate(location[Field::kLatitude], 90, &latitude) &&
      parse_coordinate(location[Field::kLongitude], 180, &longitude) &&
      (latitude != kGeoipDatCoordinateOffset || longitude != kGeoipDatCoordinateOffset);
  if (!coordinates) {
    latitude = longitude = kGeoipDatCoordinateOffset;
  } else {
    held |= field_bit(Field::kLatitude) | field_bit(Field::kLongitude);
  }
  held |= field_bit(Field::kRegionCode) | field_bit(Field::kCity) | field_bit(Field::kPostalCode);
  const bool metro = r->family == Family::kIpv4 && country == "US";
  const std::size_t room =
      kGeoipDatCityBuffer - 1 - 3 - 2 * kGeoipDatCoordinateSize - (metro ? 3 : 0);
  std::string_view texts[3] = {cut_text(region, room), cut_text(location[Field::kCity], room),
                               cut_text(location[Field::kPostalCode], room)};
  bool cut = texts[0].size() != region.size() || texts[1].size() != location[Field::kCity].size() ||
             texts[2].size() != location[Field::kPostalCode].size();
  // The city gives way first, then the postal code, then the region code.
  for (const int i : {1, 2, 0}) {
    const std::size_t total = texts[0].size() + texts[1].size() + texts[2].size();
    if (total <= room) break;
    texts[i] = cut_text(texts[i], texts[i].size() - std::min(texts[i].size(), total - room));
    cut = true;
  }
  effects->cut = cut;
  if (!texts[0].empty()) held |= field_bit(Field::kRegion);
  effects->lost = location.fields() & ~held;
  if (id == 0 && texts[0].empty() && texts[1].empty() && texts[2].empty() && !coordinates) {
    return kEmpty;
  }
  r->record.assign(1, static_cast<char>(id));
  for (const std::string_view text : texts) {
    r->record.append(text);
    r->record.push_back('\0');
  }
  std::uint8_t numbers[9] = {};
  store_le24(numbers, latitude);
  store_le24(numbers + 3, longitude);
  r->record.append(reinterpret_cast<const char*>(numbers), metro ? 9 : 6);
  return store_record(r);
}

// The record value of a location, with what it cost counted.
std::uint32_t location_value(Records* r, const Location& location) {
  Effects effects;
  const std::uint32_t value = value_of(r, location, &effects);
  GeoipDatWritten* written = r->written;
  for (std::size_t i = 0; effects.lost >> i != 0; ++i) {
    if ((effects.lost >> i) & 1) ++written->not_held[i];
  }
  if (effects.outside) ++written->codes_outside_table;
  if (effects.cut) ++written->texts_cut;
  return value;
}

struct Parts {
  std::vector<std::uint8_t> tree;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> trailer;
};

bool build_parts(const std::function<bool(LocationRange*)>& next,
                 const GeoipDatWriteOptions& options, Parts* parts, GeoipDatWritten* written,
                 std::string* error) {
  *written = GeoipDatWritten{};
  const bool ipv6 = options.family == Family::kIpv6;
  const bool country = options.edition == GeoipDatEdition::kCountry;
  const std::uint64_t max_nodes = country ? kMaxCountryNodes : kMaxNodes;
  Records records;
  records.edition = options.edition;
  records.value_field = options.value;
  records.family = options.family;
  records.written = written;
  // Past these, a record's value no longer fits its pointer (City) or
  // libGeoIP's int (Org); the node count takes its part later.
  const std::uint64_t max_data =
      options.edition == GeoipDatEdition::kCity ? std::uint64_t{1} << 24 : kMaxFileSize;

  std::vector<std::uint32_t> child;
  Feeder main;  // the file's family; its root is node 0
  builder_begin(&main.builder, &child, ipv6 ? 128 : 32);
  main.ranges = &written->ranges;
  Feeder ipv4;  // an IPv6 file's IPv4 ranges, put at ::ffff:0:0/96
  ipv4.ranges = &written->ranges;
  bool has_ipv4 = false;
  bool grafted = false;
  // ::ffff:0:0/96 points to the IPv4 tree's root.
  const auto graft = [&] {
    feed_finish(&ipv4);
    feed_until(&main, kIpv4MappedFirst);
    add_block(&main.builder, 96, ipv4.builder.path[0]);
    grafted = true;
  };

  bool seen[2] = {false, false};
  Uint128 last_end[2] = {0, 0};
  LocationRange range;
  while (next(&range)) {
    const auto f = static_cast<std::size_t>(range.family);
    const auto where = [&] {
      return " (" + range_text(range.family, range.start, range.end) + ")";
    };
    if (range.end < range.start || range.end > family_max(range.family)) {
      *error = "a range that ends before it starts" + where();
      return false;
    }
    if (seen[f] && range.start <= last_end[f]) {
      *error = "ranges out of address order" + where();
      return false;
    }
    seen[f] = true;
    last_end[f] = range.end;
    if (range.family == Family::kIpv6 && !ipv6) continue;
    if (range.family == Family::kIpv4 && ipv6 && seen[1]) {
      *error = "an IPv4 range after IPv6 ones" + where();
      return false;
    }
    const std::uint32_t value = location_value(&records, range.location);
    if (!country && records.data.size() > max_data) {
      *error = options.edition == GeoipDatEdition::kCity
                   ? "City records past the 16 MiB its 3-byte pointers reach"
                   : "Org texts past the 2 GiB libGeoIP can read";
      return false;
    }
    if (range.family == Family::kIpv4 && ipv6) {
      if (!has_ipv4) builder_begin(&ipv4.builder, &child, 32);
      has_ipv4 = true;
      feed(&ipv4, range.start, range.end, value);
    } else if (!ipv6 || !has_ipv4 || grafted) {
      feed(&main, range.start, range.end, value);
    } else {
      // Around ::ffff:0:0/96, which the IPv4 ranges fill.
      if (range.start < kIpv4MappedFirst) {
        feed(&main, range.start, std::min(range.end, kIpv4MappedFirst - 1), value);
      }
      if (range.end >= kIpv4MappedFirst && range.start <= kIpv4MappedLast && value != kEmpty) {
        ++written->mapped_replaced;
      }
      if (range.end > kIpv4MappedLast) {
        graft();
        feed(&main, std::max(range.start, kIpv4MappedLast + 1), range.end, value);
      }
    }
    if (child.size() / 2 > max_nodes) {
      *error = "a tree of more than " + std::to_string(max_nodes) +
               " nodes, which the format's pointers cannot reach";
      return false;
    }
  }
  if (ipv6 && has_ipv4 && !grafted) graft();
  feed_finish(&main);
  const std::uint64_t nodes = child.size() / 2;
  if (nodes > max_nodes) {
    *error = "a tree of more than " + std::to_string(max_nodes) +
             " nodes, which the format's pointers cannot reach";
    return false;
  }

  // The tree, its leaves made record values now that the node count is known.
  const unsigned length = options.edition == GeoipDatEdition::kOrg ? 4 : 3;
  const std::uint64_t segments = country ? kGeoipDatCountryBegin : nodes;
  const std::uint64_t data_size = country ? 0 : records.data.size();
  if (!country && segments + data_size > (std::uint64_t{1} << (8 * length))) {
    *error = "a tree of " + std::to_string(nodes) + " nodes and records of " +
             std::to_string(data_size) + " bytes, past the " +
             std::to_string(std::uint64_t{1} << (8 * length)) + " values a " +
             std::to_string(length) + "-byte pointer has";
    return false;
  }
  if (nodes * 2 * length + data_size > kMaxFileSize - 200) {
    *error = "a file past the 2 GiB libGeoIP can read";
    return false;
  }
  parts->tree.resize(nodes * 2 * length);
  std::uint8_t* out = parts->tree.data();
  for (const std::uint32_t c : child) {
    if (c == kUnset) {
      *error = "a tree left with a node short of a child";  // a guard: never so
      return false;
    }
    const std::uint64_t value = (c & kLeaf) != 0 ? segments + (c & ~kLeaf) : c;
    if (length == 3) {
      store_le24(out, static_cast<std::uint32_t>(value));
    } else {
      store_le32(out, static_cast<std::uint32_t>(value));
    }
    out += length;
  }
  std::vector<std::uint32_t>().swap(child);
  if (!country) parts->data = std::move(records.data);

  const std::string info = "ipconv " + date_text(options.build_time) + " Build";
  std::vector<std::uint8_t>& t = parts->trailer;
  t.assign(3, 0);
  t.insert(t.end(), info.begin(), info.end());
  t.insert(t.end(), 3, 0xFF);
  t.push_back(static_cast<std::uint8_t>(geoip_dat_edition_number(options.edition, options.family)));
  if (!country) {
    t.resize(t.size() + kGeoipDatSegmentSize);
    store_le24(t.data() + t.size() - kGeoipDatSegmentSize, static_cast<std::uint32_t>(segments));
  }

  written->nodes = nodes;
  written->records = records.table.used;
  written->size = parts->tree.size() + parts->data.size() + parts->trailer.size();
  return true;
}

}  // namespace

int geoip_dat_edition_number(GeoipDatEdition edition, Family family) {
  const bool ipv4 = family == Family::kIpv4;
  switch (edition) {
    case GeoipDatEdition::kCountry:
      return ipv4 ? kGeoipDatCountry4 : kGeoipDatCountry6;
    case GeoipDatEdition::kCity:
      return ipv4 ? kGeoipDatCity4 : kGeoipDatCity6;
    case GeoipDatEdition::kOrg:
      return ipv4 ? kGeoipDatOrg4 : kGeoipDatOrg6;
  }
  return 0;
}

std::filesystem::path geoip_dat_family_path(const std::filesystem::path& path, Family family) {
  if (family == Family::kIpv4) return path;
  std::filesystem::path named = path;
  named.replace_filename(path.stem().native() + std::filesystem::path("v6").native() +
                         path.extension().native());
  return named;
}

bool geoip_dat_build(const std::function<bool(LocationRange*)>& next,
                     const GeoipDatWriteOptions& options, std::vector<std::uint8_t>* image,
                     GeoipDatWritten* written, std::string* error) {
  Parts parts;
  if (!build_parts(next, options, &parts, written, error)) return false;
  *image = std::move(parts.tree);
  image->insert(image->end(), parts.data.begin(), parts.data.end());
  image->insert(image->end(), parts.trailer.begin(), parts.trailer.end());
  return true;
}

bool geoip_dat_write(const std::function<bool(LocationRange*)>& next,
                     const GeoipDatWriteOptions& options, const std::filesystem::path& path,
                     GeoipDatWritten* written, std::string* error) {
  Parts parts;
  if (!build_parts(next, options, &parts, written, error)) return false;
  const OutputPart out[] = {{parts.tree.data(), parts.tree.size()},
                            {parts.data.data(), parts.data.size()},
                            {parts.trailer.data(), parts.trailer.size()}};
  return output_file_replace(path, out, 3, error);
}

}  // namespace ipconv
