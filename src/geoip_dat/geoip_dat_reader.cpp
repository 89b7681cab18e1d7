// Reader of legacy GeoIP .dat files; the layout is drawn in the header.
#include "geoip_dat/geoip_dat_reader.h"

#include <algorithm>

#include "base/bytes.h"
#include "geoip_dat/geoip_dat_countries.h"
#include "text/codepage.h"

namespace ipconv {
namespace {

enum class Kind { kCountry, kCity, kOrg, kIsp, kAsn };

struct Edition {
  int number;
  Kind kind;
  Family family;
  unsigned record_length;
  std::string_view name;
};

constexpr Edition kEditions[] = {
    {kGeoipDatCountry4, Kind::kCountry, Family::kIpv4, 3, "Country"},
    {kGeoipDatCountry6, Kind::kCountry, Family::kIpv6, 3, "Country"},
    {kGeoipDatCity4, Kind::kCity, Family::kIpv4, 3, "City Rev1"},
    {kGeoipDatCity6, Kind::kCity, Family::kIpv6, 3, "City Rev1"},
    {kGeoipDatOrg4, Kind::kOrg, Family::kIpv4, 4, "Org"},
    {kGeoipDatOrg6, Kind::kOrg, Family::kIpv6, 4, "Org"},
    {kGeoipDatIsp4, Kind::kIsp, Family::kIpv4, 4, "ISP"},
    {kGeoipDatIsp6, Kind::kIsp, Family::kIpv6, 4, "ISP"},
    {kGeoipDatAsn4, Kind::kAsn, Family::kIpv4, 3, "ASN"},
    {kGeoipDatAsn6, Kind::kAsn, Family::kIpv6, 3, "ASN"},
};

const Edition* edition_of(int number) {
  for (const Edition& e : kEditions) {
    if (e.number == number) return &e;
  }
  return nullptr;
}

// The structure info, found as libGeoIP finds it. `tail` holds the last
// `tail_size` bytes of a file of `size`.
struct Structure {
  std::uint64_t at;  // of FF FF FF
  int edition;       // as stored, less 105 from 106 on
  bool has_segments;
  std::uint32_t segments;
};

bool find_structure(const std::uint8_t* tail, std::size_t tail_size, std::uint64_t size,
                    Structure* found) {
  const std::uint64_t tail_start = size - tail_size;
  for (std::size_t i = 0; i < kGeoipDatStructurePlaces; ++i) {
    const std::uint64_t back = kGeoipDatStructureMark + i;
    if (back > tail_size) return false;
    const std::uint64_t at = size - back;
    ByteReader in(tail, tail_size, at - tail_start);
    if (in.be(kGeoipDatStructureMark) != 0xFFFFFF) continue;
    const std::uint8_t edition = in.u8();
    // The edition byte follows the mark: a mark at the very end has none,
    // and libGeoIP gives up there.
    if (!in.ok) return false;
    found->at = at;
    found->edition = edition >= 106 ? edition - 105 : edition;
    found->has_segments = in.has(kGeoipDatSegmentSize);
    found->segments =
        found->has_segments ? static_cast<std::uint32_t>(in.le(kGeoipDatSegmentSize)) : 0;
    return true;
  }
  return false;
}

// The database info text before the structure info at `at`, as libGeoIP
// finds it; false when there is none. `bytes` holds the file from byte
// `bytes_start` on.
bool find_info(const std::uint8_t* bytes, std::uint64_t bytes_start, std::uint64_t at,
               std::string_view* info) {
  const std::uint64_t before = at - bytes_start;  // bytes held before the structure info
  for (std::uint64_t i = 0; i < kGeoipDatInfoPlaces; ++i) {
    // Three NULs and `i` bytes of text, which end at the structure info.
    const std::uint64_t back = kGeoipDatStructureMark + i;
    if (back > before) return false;
    ByteReader in(bytes, before, before - back);
    if (in.be(kGeoipDatStructureMark) == 0 && in.ok) {
      *info = in.text(i);
      return true;
    }
  }
  return false;
}

bool fail(GeoipDatReader* r, const std::string& why) {
  if (r->error.empty()) r->error = why;
  return false;
}

Kind kind_of(const GeoipDatReader* r) { return static_cast<Kind>(r->kind); }

unsigned bits_of(Family family) { return family == Family::kIpv4 ? 32 : 128; }

// The two records of node `n`, which the caller has checked is a node: the
// nodes lie before the structure info, as geoip_dat_open found, and are
// read unchecked.
std::uint32_t child(const GeoipDatReader* r, std::uint64_t n, unsigned side) {
  const std::uint8_t* p = r->data + n * 2 * r->record_length + side * r->record_length;
  return static_cast<std::uint32_t>(load_le(p, r->record_length));
}

bool is_node(const GeoipDatReader* r, std::uint32_t value) { return value < r->segments; }

bool is_empty(const GeoipDatReader* r, std::uint32_t value) { return value == r->no_data; }

// Counts a node's expansion against the walk's bound.
bool visit(GeoipDatReader* r, std::uint32_t node) {
  if (node >= r->nodes) {
    return fail(r, "a pointer to node " + std::to_string(node) + ", past the tree's " +
                       std::to_string(r->nodes) + " nodes");
  }
  if (++r->visits > 4 * r->nodes + 256) {
    return fail(r, "nodes reached on more paths than four times the tree's nodes");
  }
  return true;
}

Uint128 block_end(Uint128 prefix, unsigned depth, unsigned bits) {
  return depth == 0 ? (bits == 128 ? kUint128Max : Uint128{UINT32_MAX})
                    : prefix | ((Uint128{1} << (bits - depth)) - 1);
}

// A text of the file as UTF-8: a view of the image when it is UTF-8
// already, else its ISO-8859-1 bytes made UTF-8 in `*buffer`.
std::string_view text_of(const std::uint8_t* p, std::size_t length, std::string* buffer) {
  const std::string_view raw(reinterpret_cast<const char*>(p), length);
  if (utf8_is_well_formed(raw)) return raw;
  buffer->clear();
  for (const unsigned char c : raw) {
    if (c < 0x80) {
      buffer->push_back(static_cast<char>(c));
    } else {
      buffer->push_back(static_cast<char>(0xC0 | (c >> 6)));
      buffer->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return *buffer;
}

// Degrees from a stored coordinate, in text: up to four decimals, without
// trailing zeros ("22.5431", "-0.5", "120").
std::string_view coordinate_text(std::uint32_t stored, std::string* buffer) {
  const std::int64_t value = std::int64_t{stored} - kGeoipDatCoordinateOffset;
  const std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
  *buffer = value < 0 ? "-" : "";
  *buffer += std::to_string(magnitude / 10000);
  std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    int digits = 4;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    std::string decimals = std::to_string(fraction);
    *buffer += '.';
    buffer->append(static_cast<std::size_t>(digits) - decimals.size(), '0');
    *buffer += decimals;
  }
  return *buffer;
}

void set_country(Location* location, std::size_t id) {
  if (id == 0) return;
  const GeoipDatCountry& country = geoip_dat_country(id);
  (*location)[Field::kCountryCode] = country.code;
  (*location)[Field::kCountry] = country.name;
  if (country.continent != "--") (*location)[Field::kContinentCode] = country.continent;
}

// The location a walk's end value names. False, with the reader's error
// set, when its record is damaged.
bool decode(GeoipDatReader* r, std::uint32_t value, Location* location) {
  *location = Location{};
  const Kind kind = kind_of(r);
  if (kind == Kind::kCountry) {
    set_country(location, value - kGeoipDatCountryBegin);
    return true;
  }
  const std::uint64_t at = r->data_start + (value - r->segments);
  if (at >= r->data_end) {
    return fail(r, "a record pointer (" + std::to_string(value) + ") past the data");
  }
  // A record is read as libGeoIP reads it, into a buffer of 300 bytes at
  // most.
  ByteReader in(r->data, std::min(r->data_end, at + kGeoipDatTextBuffer), at);
  const auto where = [at] { return " at byte " + std::to_string(at); };
  if (kind != Kind::kCity) {
    const std::string_view raw = in.text_to_nul();
    if (!in.ok) return fail(r, "a text that does not end within 300 bytes" + where());
    const std::string_view text = text_of(reinterpret_cast<const std::uint8_t*>(raw.data()),
                                          raw.size(), &r->text[field_index(Field::kOwner)]);
    if (kind == Kind::kOrg) {
      (*location)[Field::kOwner] = text;
    } else if (kind == Kind::kIsp) {
      (*location)[Field::kIsp] = text;
    } else {
      // "AS15169 Google LLC": the number, and the name after it.
      std::size_t digits = 2;
      while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
      if (text.size() > 2 && text.substr(0, 2) == "AS" && digits > 2 &&
          (digits == text.size() || text[digits] == ' ')) {
        (*location)[Field::kAsn] = text.substr(2, digits - 2);
        if (digits < text.size()) (*location)[Field::kOwner] = text.substr(digits + 1);
      } else {
        (*location)[Field::kOwner] = text;
      }
    }
    return true;
  }
  const auto damaged = [&] { return fail(r, "a City record cut short" + where()); };
  const std::size_t id = in.u8();  // `at` is before the data's end
  set_country(location, id);
  const Field texts[] = {Field::kRegionCode, Field::kCity, Field::kPostalCode};
  for (const Field field : texts) {
    const std::string_view raw = in.text_to_nul();
    if (!in.ok) return damaged();
    if (!raw.empty()) {
      (*location)[field] = text_of(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(),
                                   &r->text[field_index(field)]);
    }
  }
  const bool metro = r->edition == kGeoipDatCity4 && geoip_dat_country(id).code == "US";
  if (!in.has(2 * kGeoipDatCoordinateSize + (metro ? 3 : 0))) return damaged();
  const auto latitude = static_cast<std::uint32_t>(in.le(kGeoipDatCoordinateSize));
  const auto longitude = static_cast<std::uint32_t>(in.le(kGeoipDatCoordinateSize));
  if (latitude != kGeoipDatCoordinateOffset || longitude != kGeoipDatCoordinateOffset) {
    (*location)[Field::kLatitude] =
        coordinate_text(latitude, &r->text[field_index(Field::kLatitude)]);
    (*location)[Field::kLongitude] =
        coordinate_text(longitude, &r->text[field_index(Field::kLongitude)]);
  }
  return true;
}

// A leaf of the walk: the block [start, end] of `family` ends at `value`.
// Joins it to the run of its neighbours of one value; a run that ends is
// made ready. Leaves without data end the run and are passed over.
void leaf(GeoipDatReader* r, Family family, Uint128 start, Uint128 end, std::uint32_t value) {
  GeoipDatReader::Run& run = r->run;
  if (run.open && run.family == family && run.value == value && run.end + 1 == start) {
    run.end = end;
    return;
  }
  if (run.open) r->ready[r->ready_count++] = run;
  run.open = false;
  if (is_empty(r, value)) return;
  run = {true, family, start, end, value};
}

void push(GeoipDatReader* r, std::uint32_t value, unsigned depth, Uint128 prefix) {
  r->stack[r->stack_size++] = {value, static_cast<std::uint8_t>(depth), prefix};
}

// Begins a phase of the walk: 1 walks the subtree at ::ffff:0:0/96 of an
// IPv6 file, 2 the whole tree.
bool begin_phase(GeoipDatReader* r, int phase) {
  r->phase = phase;
  r->stack_size = 0;
  if (phase == 2) {
    push(r, 0, 0, 0);
    return true;
  }
  if (phase != 1) return true;
  // Down the path to ::ffff:0:0/96; a walk may end above it, and then one
  // value holds every IPv4 address.
  std::uint32_t value = 0;
  for (unsigned depth = 0; depth < 96; ++depth) {
    if (!visit(r, value)) return false;
    value = child(r, value, static_cast<unsigned>(kIpv4MappedFirst >> (127 - depth)) & 1);
    if (!is_node(r, value)) break;
  }
  push(r, value, 96, kIpv4MappedFirst);
  return true;
}

// One step of the walk: expands a node or hands a leaf to the run. False
// when the walk breaks.
bool step(GeoipDatReader* r) {
  const GeoipDatReader::Frame frame = r->stack[--r->stack_size];
  const unsigned bits = bits_of(r->family);
  if (!is_node(r, frame.value)) {
    const Uint128 end = block_end(frame.prefix, frame.depth, bits);
    if (r->phase == 1) {
      // Within ::ffff:0:0/96 (a leaf above it stands for all of it).
      leaf(r, Family::kIpv4, frame.prefix - kIpv4MappedFirst, end - kIpv4MappedFirst, frame.value);
    } else if (r->family == Family::kIpv6 && frame.prefix <= kIpv4MappedFirst &&
               end >= kIpv4MappedLast) {
      // A leaf over ::ffff:0:0/96, which is IPv4's.
      if (frame.prefix < kIpv4MappedFirst) {
        leaf(r, Family::kIpv6, frame.prefix, kIpv4MappedFirst - 1, frame.value);
      }
      if (end > kIpv4MappedLast) leaf(r, Family::kIpv6, kIpv4MappedLast + 1, end, frame.value);
    } else {
      leaf(r, r->family, frame.prefix, end, frame.value);
    }
    return true;
  }
  if (r->phase == 2 && r->family == Family::kIpv6 && frame.depth == 96 &&
      frame.prefix == kIpv4MappedFirst) {
    return true;  // walked as IPv4 already
  }
  if (frame.depth == bits)
    return fail(r, "a path longer than an address's " + std::to_string(bits) + " bits");
  if (!visit(r, frame.value)) return false;
  const unsigned depth = frame.depth + 1u;
  push(r, child(r, frame.value, 1), depth, frame.prefix | (Uint128{1} << (bits - depth)));
  push(r, child(r, frame.value, 0), depth, frame.prefix);
  return true;
}

}  // namespace

int geoip_dat_probe(const std::uint8_t* head, std::size_t head_size, const std::uint8_t* tail,
                    std::size_t tail_size, std::uint64_t size) {
  if (tail_size > size || head_size > size) return 0;
  Structure s;
  if (!find_structure(tail, tail_size, size, &s)) return 0;
  const Edition* e = edition_of(s.edition);
  if (e == nullptr) return 0;
  const std::uint64_t pair = 2 * e->record_length;
  std::uint64_t tree_end = 0;
  if (e->kind != Kind::kCountry) {
    if (!s.has_segments || s.segments == 0 || std::uint64_t{s.segments} * pair > s.at) return 0;
    tree_end = std::uint64_t{s.segments} * pair;
  }
  // A database info text before the mark, within the tail; in a Country
  // file the tree before it is whole nodes.
  int score = 25;
  std::uint64_t country_tree_end = s.at;
  std::string_view info;
  if (find_info(tail, size - tail_size, s.at, &info)) {
    const std::uint64_t info_at = s.at - info.size() - kGeoipDatStructureMark;
    if (info_at >= tree_end && (e->kind != Kind::kCountry || info_at % pair == 0)) {
      score = 60;
      country_tree_end = info_at;
    }
  }
  // The first nodes, where the head holds them, each lead to a node of the
  // tree or to a leaf the file can hold: the tail of a file of another
  // format (an xdb's last entry, FF FF FF FF and a length) can look like
  // a structure info, its first bytes not like a tree.
  const bool country = e->kind == Kind::kCountry;
  const std::uint64_t segments = country ? kGeoipDatCountryBegin : s.segments;
  const std::uint64_t nodes =
      country ? std::min<std::uint64_t>(country_tree_end / pair, kGeoipDatCountryBegin) : segments;
  ByteReader tree(head, head_size);
  for (std::uint64_t n = 0; n < nodes && n < 16 && tree.has(pair); ++n) {
    for (unsigned side = 0; side < 2; ++side) {
      const std::uint64_t v = tree.le(e->record_length);
      if (v < nodes) continue;
      const bool leaf = v >= segments && (country ? v - segments <= 255
                                                  : v + (pair - 1) * segments <= size);
      if (!leaf) return 0;
    }
  }
  return score;
}

bool geoip_dat_open(const std::uint8_t* data, std::size_t size, GeoipDatReader* reader,
                    std::string* why) {
  GeoipDatReader& r = *reader;
  r.data = data;
  r.size = size;
  Structure s;
  if (data == nullptr || !find_structure(data, size, size, &s)) {
    *why = "no structure info (FF FF FF and an edition) in its last 22 bytes";
    return false;
  }
  const Edition* e = edition_of(s.edition);
  if (e == nullptr) {
    *why = "edition " + std::to_string(s.edition) + ", which is not read";
    return false;
  }
  r.edition = e->number;
  r.family = e->family;
  r.record_length = e->record_length;
  r.data_end = s.at;
  const bool has_info = find_info(data, 0, s.at, &r.info);
  if (!has_info) r.info = {};
  const std::uint64_t pair = 2 * r.record_length;
  if (e->kind == Kind::kCountry) {
    // The tree runs up to the database info, or to the structure info.
    const std::uint64_t tree_end = has_info ? s.at - r.info.size() - kGeoipDatStructureMark : s.at;
    r.segments = kGeoipDatCountryBegin;
    r.nodes = std::min<std::uint64_t>(tree_end / pair, kGeoipDatCountryBegin);
    r.data_start = r.nodes * pair;
  } else {
    if (!s.has_segments) {
      *why = "a structure info without its node count";
      return false;
    }
    r.segments = s.segments;
    r.nodes = s.segments;
    r.data_start = r.nodes * pair;
    if (r.data_start > s.at) {
      *why = "a tree of " + std::to_string(r.nodes) + " nodes, past the structure info";
      return false;
    }
  }
  r.kind = static_cast<int>(e->kind);
  r.no_data = e->kind == Kind::kCountry ? kGeoipDatCountryBegin : r.segments;
  if (r.nodes == 0) {
    *why = "no node before the structure info";
    return false;
  }
  r.error.clear();
  r.stack_size = 0;
  r.phase = 0;
  r.visits = 0;
  r.run = {};
  r.ready_count = 0;
  r.ready_taken = 0;
  return true;
}

bool geoip_dat_next(GeoipDatReader* r, LocationRange* range) {
  if (!r->error.empty()) return false;
  for (;;) {
    if (r->ready_taken < r->ready_count) {
      const GeoipDatReader::Run ready = r->ready[r->ready_taken++];
      if (r->ready_taken == r->ready_count) r->ready_taken = r->ready_count = 0;
      range->family = ready.family;
      range->start = ready.start;
      range->end = ready.end;
      if (!decode(r, ready.value, &range->location)) return false;
      if (!range->location.empty()) return true;
      continue;
    }
    if (r->stack_size > 0) {
      if (!step(r)) return false;
      continue;
    }
    if (r->phase == 3) return false;
    if (r->phase == 2) {
      // The end: the last run is ready.
      r->phase = 3;
      if (r->run.open) r->ready[r->ready_count++] = r->run;
      r->run.open = false;
      continue;
    }
    const int next = r->phase == 0 && r->family == Family::kIpv6 ? 1 : 2;
    if (!begin_phase(r, next)) return false;
  }
}

bool geoip_dat_find(GeoipDatReader* r, Family family, Uint128 address, LocationRange* range) {
  if (!r->error.empty()) return false;
  bool ipv4 = family == Family::kIpv4;
  if (!ipv4 && is_ipv4_mapped(address)) {
    ipv4 = true;
    address -= kIpv4MappedFirst;
  }
  if (!ipv4 && r->family == Family::kIpv4) return false;
  const unsigned bits = bits_of(r->family);
  const Uint128 key = ipv4 && r->family == Family::kIpv6 ? kIpv4MappedFirst | address : address;
  std::uint32_t value = 0;
  unsigned depth = 0;
  Uint128 prefix = 0;
  // At most `bits` nodes, each visited once: no budget needed.
  while (is_node(r, value)) {
    if (depth == bits) {
      return fail(r, "a path longer than an address's " + std::to_string(bits) + " bits");
    }
    if (value >= r->nodes) {
      return fail(r, "a pointer to node " + std::to_string(value) + ", past the tree's " +
                         std::to_string(r->nodes) + " nodes");
    }
    const unsigned side = static_cast<unsigned>(key >> (bits - 1 - depth)) & 1;
    value = child(r, value, side);
    ++depth;
    if (side != 0) prefix |= Uint128{1} << (bits - depth);
  }
  if (is_empty(r, value)) return false;
  Uint128 start = prefix;
  Uint128 end = block_end(prefix, depth, bits);
  if (ipv4 && r->family == Family::kIpv6) {
    start = std::max(start, kIpv4MappedFirst) - kIpv4MappedFirst;
    end = std::min(end, kIpv4MappedLast) - kIpv4MappedFirst;
  }
  range->family = ipv4 ? Family::kIpv4 : Family::kIpv6;
  range->start = start;
  range->end = end;
  return decode(r, value, &range->location) && !range->location.empty();
}

const std::string& geoip_dat_error(const GeoipDatReader* reader) { return reader->error; }

std::string_view geoip_dat_edition_name(int edition) {
  const Edition* e = edition_of(edition);
  return e == nullptr ? std::string_view() : e->name;
}

std::string geoip_dat_database_info(const GeoipDatReader* reader) {
  std::string buffer;
  return std::string(text_of(reinterpret_cast<const std::uint8_t*>(reader->info.data()),
                             reader->info.size(), &buffer));
}

bool geoip_dat_info(const std::uint8_t* data, std::size_t size, GeoipDatInfo* info,
                    std::string* why) {
  GeoipDatReader reader;
  if (!geoip_dat_open(data, size, &reader, why)) return false;
  const Edition* e = edition_of(reader.edition);
  info->edition = reader.edition;
  info->edition_name = e->name;
  info->family = reader.family;
  info->record_length = reader.record_length;
  info->nodes = reader.nodes;
  info->database_info = geoip_dat_database_info(&reader);
  info->ranges = 0;
  LocationRange range;
  while (geoip_dat_next(&reader, &range)) ++info->ranges;
  if (!reader.error.empty()) {
    *why = reader.error;
    return false;
  }
  return true;
}

}  // namespace ipconv
