// Ranges of several inputs laid over one another; the method is in the header.
#include "ranges/layer_map.h"

#include <algorithm>
#include <bit>
#include <queue>
#include <type_traits>

#include "17monipdb/location_text.h"
#include "location/location_names.h"
#include "location/place_split.h"
#include "text/codepage.h"

namespace ipconv {
namespace {

// Appends a segment, joining it to the last one when they touch and share a
// location.
template <typename Address>
void push_segment(std::vector<LayerSegmentOf<Address>>* out, LayerSegmentOf<Address> segment) {
  if (!out->empty() && out->back().location == segment.location &&
      out->back().end < segment.start && out->back().end + 1 == segment.start) {
    out->back().end = segment.end;
    return;
  }
  out->push_back(segment);
}

// Puts the records of one input in address order: a sweep over the starts
// and ends, in which the latest record that covers an address wins. An end
// at the family's last address has no event after it.
template <typename Address>
std::vector<LayerSegmentOf<Address>> in_address_order(
    const std::vector<LayerSegmentOf<Address>>& records) {
  struct Event {
    Address at;
    std::uint32_t record;
    bool begins;
  };
  std::vector<Event> events;
  events.reserve(2 * records.size());
  bool reaches_last = false;
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    events.push_back({records[i].start, i, true});
    if (records[i].end == static_cast<Address>(~Address{0})) {
      reaches_last = true;
    } else {
      events.push_back({static_cast<Address>(records[i].end + 1), i, false});
    }
  }
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.at < b.at; });
  std::priority_queue<std::uint32_t> covering;  // latest record on top
  std::vector<bool> ended(records.size(), false);
  std::vector<LayerSegmentOf<Address>> out;
  for (std::size_t i = 0; i < events.size();) {
    const Address at = events[i].at;
    for (; i < events.size() && events[i].at == at; ++i) {
      if (events[i].begins) {
        covering.push(events[i].record);
      } else {
        ended[events[i].record] = true;
      }
    }
    while (!covering.empty() && ended[covering.top()]) covering.pop();
    if (covering.empty()) continue;
    // The stretch from `at` to the next event, or to the last address, has
    // one winner.
    Address last;
    if (i < events.size()) {
      last = events[i].at - 1;
    } else if (reaches_last) {
      last = static_cast<Address>(~Address{0});
    } else {
      continue;
    }
    push_segment(&out, {at, last, records[covering.top()].location});
  }
  return out;
}

// Counts of addresses: all 2^32 IPv4 addresses fit 64 bits; a count of
// IPv6 addresses stops at 2^128 - 1.
template <typename Address>
using CountOf = std::conditional_t<sizeof(Address) == 4, std::uint64_t, Uint128>;

template <typename Count>
Count add_saturating(Count a, Count b) {
  return a + b < a ? static_cast<Count>(~Count{0}) : a + b;
}

// Lays `layer` over `segments` in one pass over both: the layer's segments
// win, the map's fill between. Returns the addresses taken over.
template <typename Address>
CountOf<Address> merge_layer(LayerPart<Address>* part) {
  using Segment = LayerSegmentOf<Address>;
  std::vector<Segment> layer;
  if (part->layer_in_order) {
    layer.swap(part->layer);
  } else {
    layer = in_address_order(part->layer);
  }
  part->layer.clear();
  part->layer.shrink_to_fit();
  part->layer_in_order = true;
  if (part->segments.empty()) {
    part->segments = std::move(layer);
    return 0;
  }
  if (layer.empty()) return 0;

  std::vector<Segment> merged;
  merged.reserve(part->segments.size() + 2 * layer.size());
  CountOf<Address> overridden = 0;
  auto below = part->segments.begin();
  const auto below_end = part->segments.end();
  bool have_rest = false;  // what is left of a segment cut by the layer
  Segment rest{};
  const auto next_below = [&](Segment* out) {
    if (have_rest) {
      *out = rest;
      have_rest = false;
      return true;
    }
    if (below == below_end) return false;
    *out = *below++;
    return true;
  };
  Segment b{};
  bool have_b = next_below(&b);
  for (const Segment& top : layer) {
    while (have_b && b.end < top.start) {
      merged.push_back(b);
      have_b = next_below(&b);
    }
    while (have_b && b.start <= top.end) {
      if (b.start < top.start) merged.push_back({b.start, top.start - 1, b.location});
      const Address from = std::max(b.start, top.start);
      const Address to = std::min(b.end, top.end);
      overridden = add_saturating<CountOf<Address>>(overridden, CountOf<Address>{to - from});
      overridden = add_saturating<CountOf<Address>>(overridden, 1);
      if (b.end > top.end) {
        rest = {static_cast<Address>(top.end + 1), b.end, b.location};
        have_rest = true;
      }
      have_b = next_below(&b);
    }
    merged.push_back(top);
  }
  while (have_b) {
    merged.push_back(b);
    have_b = next_below(&b);
  }
  part->segments = std::move(merged);
  return overridden;
}

// The addresses between and around the segments: at most the family's
// size less one when there is a segment.
template <typename Address>
Address gaps(const std::vector<LayerSegmentOf<Address>>& segments) {
  Address uncovered = 0;
  Address next = 0;
  bool at_end = false;
  for (const auto& s : segments) {
    uncovered += s.start - next;
    at_end = s.end == static_cast<Address>(~Address{0});
    next = s.end + 1;
  }
  if (!at_end) uncovered += static_cast<Address>(~Address{0}) - next + 1;
  return uncovered;
}

template <typename Address>
void add_to(LayerPart<Address>* part, Address start, Address end, std::uint32_t location) {
  if (!part->layer.empty() && start <= part->layer.back().end) part->layer_in_order = false;
  part->layer.push_back({start, end, location});
}

// Walks one family's segments in address order with the gaps filled in.
template <typename Address>
struct FamilyCursor {
  const std::vector<LayerSegmentOf<Address>>* segments = nullptr;
  std::size_t segment = 0;  // the next segment
  Address next = 0;         // the first address not yet handed out
  bool done = false;

  bool step(LayerSegmentOf<Address>* range) {
    if (done) return false;
    if (segment < segments->size() && (*segments)[segment].start == next) {
      *range = (*segments)[segment++];
    } else {  // a gap, up to the next segment or the last address
      const Address gap_end = segment < segments->size() ? (*segments)[segment].start - 1
                                                         : static_cast<Address>(~Address{0});
      *range = {next, gap_end, kEmptyLocation};
    }
    done = range->end == static_cast<Address>(~Address{0});
    next = range->end + 1;
    return true;
  }
};

// The map read in address order; neighbours whose texts come out the same
// are joined. Positions must count up from 0 by one, as consumers call them.
struct LayerView {
  const TextPairs* texts = nullptr;    // distinct (country, area, fields), as the view gives them
  TextPairs converted_texts;           // those texts, where the locations' needed converting
  std::vector<std::uint32_t> text_of;  // per location, its texts
  LocationForm form = LocationForm::kTwoTexts;
  std::vector<Location> fields_of;   // per texts, their fields (not in the form of two texts)
  std::vector<FieldSet> field_sets;  // per texts, the fields the locations that gave them have
  std::uint64_t country_without_code = 0;
  bool ipv4 = true;  // families still to hand out
  bool ipv6 = false;
  FamilyCursor<std::uint32_t> cursor4;
  FamilyCursor<Uint128> cursor6;
  bool have_ahead4 = false;  // a range read past the last one handed out
  bool have_ahead6 = false;
  LayerSegment ahead4{};
  LayerSegment6 ahead6{};
};

// The next range of one family, neighbours with the same texts joined. Its
// `location` is the number of its texts in the view: a segment read ahead
// has been renumbered already and must not be again (two locations whose
// texts come out the same make the renumbering other than the identity).
template <typename Address>
bool joined_step(const LayerView& view, FamilyCursor<Address>* cursor, bool* have_ahead,
                 LayerSegmentOf<Address>* ahead, LayerSegmentOf<Address>* range) {
  if (*have_ahead) {
    *range = *ahead;
    *have_ahead = false;
  } else if (cursor->step(range)) {
    range->location = view.text_of[range->location];
  } else {
    return false;
  }
  while (cursor->step(ahead)) {
    ahead->location = view.text_of[ahead->location];
    if (ahead->location != range->location) {
      *have_ahead = true;
      break;
    }
    range->end = ahead->end;
  }
  return true;
}

LayerView* view_of(IpDatabase* db) { return static_cast<LayerView*>(db->priv); }

bool layer_view_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  if (position >= db->count) return false;
  LayerView* view = view_of(db);
  std::uint32_t text;
  if (view->ipv4) {
    LayerSegment range;
    if (joined_step(*view, &view->cursor4, &view->have_ahead4, &view->ahead4, &range)) {
      record->ipv6 = false;
      record->start = range.start;
      record->end = range.end;
      text = range.location;
      record->country = view->texts->first_c_str(text);
      record->area = view->texts->second_c_str(text);
      record->texts = text;
      if (!view->fields_of.empty()) record->location = &view->fields_of[text];
      return true;
    }
    view->ipv4 = false;
  }
  LayerSegment6 range;
  if (!view->ipv6 ||
      !joined_step(*view, &view->cursor6, &view->have_ahead6, &view->ahead6, &range)) {
    return false;
  }
  record->ipv6 = true;
  record->start = record->end = 0;
  record->start6 = range.start;
  record->end6 = range.end;
  record->country = view->texts->first_c_str(range.location);
  record->area = view->texts->second_c_str(range.location);
  record->texts = range.location;
  if (!view->fields_of.empty()) record->location = &view->fields_of[range.location];
  return true;
}

void layer_view_close(IpDatabase* db) {
  delete view_of(db);
  db->priv = nullptr;
}

constexpr IpDatabaseOps layer_view_ops = {
    .open = nullptr,
    .get = layer_view_get,
    .find = nullptr,
    .close = layer_view_close,
    .find6 = nullptr,
};

// `text` in encoding `to`: in `*out`, or, when nothing changes, `text` itself.
std::string_view converted(std::string_view text, TextEncoding from, TextEncoding to,
                           LossyTexts* lossy, std::string* out_buffer) {
  if (from == to) return text;
  std::string& out = *out_buffer;
  if (to == TextEncoding::kUtf8) {
    out = cp936_to_utf8(text);
    return out;
  }
  out = utf8_to_cp936(text);
  mask_leading_mode_byte(out.data());
  // Every character without a form in the code page became '?'.
  if (lossy != nullptr && std::count(out.begin(), out.end(), kCp936DefaultChar) >
                              std::count(text.begin(), text.end(), kCp936DefaultChar)) {
    if (lossy->count++ == 0) lossy->first = text;
  }
  return out;
}

template <typename Address>
std::uint64_t count_ranges(const LayerView& view, const std::vector<LayerSegmentOf<Address>>& s) {
  FamilyCursor<Address> cursor{&s};
  bool have_ahead = false;
  LayerSegmentOf<Address> ahead{}, range{};
  std::uint64_t count = 0;
  while (joined_step(view, &cursor, &have_ahead, &ahead, &range)) ++count;
  return count;
}

template <typename Address>
void mark_used(const std::vector<LayerSegmentOf<Address>>& segments, std::vector<bool>* used) {
  for (const LayerSegmentOf<Address>& segment : segments) (*used)[segment.location] = true;
}

}  // namespace

namespace {

std::uint8_t encoding_tag(TextEncoding encoding) { return static_cast<std::uint8_t>(encoding); }

}  // namespace

LayerMap::LayerMap() { locations.intern("", "", encoding_tag(TextEncoding::kUtf8)); }

void layer_map_expect(LayerMap* map, std::size_t records) {
  map->expected_records = records;
  // Either family may take them all; room not used is never touched.
  map->ipv4.layer.reserve(records);
  map->ipv6.layer.reserve(records);
}

namespace {

// Neighbouring records very often share a location, so the last one is
// tried before the table (and before the texts are hashed for it).
bool same_as_last(const LayerMap* map, std::string_view country, std::string_view area,
                  std::uint8_t tag, std::string_view fields) {
  const TextPairs& locations = map->locations;
  const std::uint32_t last = map->last_location;
  return locations.tag(last) == tag && locations.first(last) == country &&
         locations.second(last) == area && locations.extra(last) == fields;
}

// The location of texts that are not the last location's, their hash known.
std::uint32_t new_location(LayerMap* map, std::uint64_t hash, std::string_view country,
                           std::string_view area, std::uint8_t tag, std::string_view fields) {
  const std::uint32_t location =
      country.empty() && area.empty() && fields.empty()
          ? kEmptyLocation
          : map->locations.intern_hashed(hash, country, area, tag, fields);
  map->last_location = location;
  return location;
}

std::uint32_t location_of(LayerMap* map, std::string_view country, std::string_view area,
                          TextEncoding encoding, std::string_view fields) {
  const std::uint8_t tag = encoding_tag(encoding);
  if (same_as_last(map, country, area, tag, fields)) return map->last_location;
  return new_location(map, TextPairs::hash_of(country, area, tag, fields), country, area, tag,
                      fields);
}

// Lays the oldest pending record into the input's layer.
void take_pending(LayerMap* map) {
  const std::size_t i = map->pending_first;
  const LayerMap::Pending& p = map->pending[i];
  const char* texts = map->pending_texts[i].data();
  const std::string_view country(texts, p.country_size);
  const std::string_view area(texts + p.country_size, p.area_size);
  const std::string_view fields(texts + p.country_size + p.area_size, p.fields_size);
  const std::uint32_t location = same_as_last(map, country, area, p.tag, fields)
                                     ? map->last_location
                                     : new_location(map, p.hash, country, area, p.tag, fields);
  add_to(&map->ipv4, p.start, p.end, location);
  map->pending_first = (i + 1) % LayerMap::kPending;
  --map->pending_count;
}

// Lays every pending record into the layer, before a record that does not
// wait or before the layer is used.
void take_all_pending(LayerMap* map) {
  while (map->pending_count != 0) take_pending(map);
}

}  // namespace

void layer_map_add(LayerMap* map, std::uint32_t start, std::uint32_t end, std::string_view country,
                   std::string_view area, TextEncoding encoding, std::string_view fields) {
  if (country.size() + area.size() + fields.size() > LayerMap::kPendingText) {
    take_all_pending(map);
    add_to(&map->ipv4, start, end, location_of(map, country, area, encoding, fields));
    return;
  }
  if (map->pending_count == LayerMap::kPending) take_pending(map);
  const std::size_t i = (map->pending_first + map->pending_count) % LayerMap::kPending;
  char* texts = map->pending_texts[i].data();
  std::copy(country.begin(), country.end(), texts);
  std::copy(area.begin(), area.end(), texts + country.size());
  std::copy(fields.begin(), fields.end(), texts + country.size() + area.size());
  const std::uint8_t tag = encoding_tag(encoding);
  const std::uint64_t hash = TextPairs::hash_of(country, area, tag, fields);
  map->pending[i] = {start,
                     end,
                     hash,
                     static_cast<std::uint32_t>(country.size()),
                     static_cast<std::uint32_t>(area.size()),
                     static_cast<std::uint32_t>(fields.size()),
                     tag};
  ++map->pending_count;
  // This record's slot is fetched now; by the time the record halfway
  // along has its turn to be looked up, its slot is here and its pair is
  // fetched; by the time the oldest is looked up, all of it is.
  map->locations.prefetch_slot(hash);
  if (map->pending_count > LayerMap::kPending / 2) {
    const std::size_t half = (i + LayerMap::kPending / 2) % LayerMap::kPending;
    map->locations.prefetch_pair(map->pending[half].hash);
  }
}

namespace {

// Adds an IPv6 record of `location`.
void add6_at(LayerMap* map, Uint128 start, Uint128 end, std::uint32_t location) {
  if (start >= kIpv4MappedFirst && end <= kIpv4MappedLast) {
    add_to(&map->ipv4, static_cast<std::uint32_t>(start - kIpv4MappedFirst),
           static_cast<std::uint32_t>(end - kIpv4MappedFirst), location);
    return;
  }
  // A wider range says nothing of IPv4: its pieces around ::ffff:0:0/96.
  if (start < kIpv4MappedFirst) {
    add_to(&map->ipv6, start, std::min(end, kIpv4MappedFirst - 1), location);
  }
  if (end > kIpv4MappedLast) {
    add_to(&map->ipv6, std::max(start, kIpv4MappedLast + 1), end, location);
  }
}

}  // namespace

void layer_map_add6(LayerMap* map, Uint128 start, Uint128 end, std::string_view country,
                    std::string_view area, TextEncoding encoding, std::string_view fields) {
  take_all_pending(map);
  add6_at(map, start, end, location_of(map, country, area, encoding, fields));
}

namespace {

// The record's two texts as the map keeps them: a record with fields
// gives its place and area, which are empty where the format stores no
// such texts (the texts the record carries beside are made of its fields,
// for consumers of two texts); else its two texts.
std::string_view place_of(const IpRecord& record) {
  return record.location != nullptr ? (*record.location)[Field::kPlace] : record.country;
}
std::string_view area_of(const IpRecord& record) {
  return record.location != nullptr ? (*record.location)[Field::kArea] : record.area;
}

// The record's fields but its two texts, as location_fields_text makes them.
std::string_view fields_of(LayerMap* map, const IpRecord& record) {
  if (record.location == nullptr) return {};
  location_fields_text(*record.location, &map->fields_text);
  return map->fields_text;
}

// The location of a keyed record's texts.
std::uint32_t keyed_location(LayerMap* map, const IpRecord& record, TextEncoding encoding) {
  auto& keyed = map->keyed;
  if (keyed.empty()) {
    // Room for about every record of the input, within 2 MiB.
    constexpr std::size_t kMinEntries = 1024;
    constexpr std::size_t kMaxEntries = std::size_t{1} << 18;
    keyed.assign(std::clamp(std::bit_ceil(map->expected_records), kMinEntries, kMaxEntries),
                 {0, TextPairs::npos});
  }
  const int bits = std::countr_zero(keyed.size());
  auto& entry = keyed[(record.text_key * std::uint32_t{0x9E3779B1u}) >> (32 - bits)];
  if (entry.location != TextPairs::npos && entry.key == record.text_key) return entry.location;
  std::uint32_t location;
  if (const auto known = map->long_keyed.find(record.text_key); known != map->long_keyed.end()) {
    location = known->second;
  } else {
    const std::string_view country = place_of(record);
    const std::string_view area = area_of(record);
    const std::string_view fields = fields_of(map, record);
    location = location_of(map, country, area, encoding, fields);
    if (country.size() + area.size() + fields.size() > LayerMap::kPendingText) {
      map->long_keyed.emplace(record.text_key, location);
    }
  }
  entry = {record.text_key, location};
  return location;
}

}  // namespace

void layer_map_add_record(LayerMap* map, const IpRecord& record, TextEncoding encoding) {
  if (record.text_key != kUnknownTexts) {
    take_all_pending(map);
    const std::uint32_t location = keyed_location(map, record, encoding);
    if (record.ipv6) {
      add6_at(map, record.start6, record.end6, location);
    } else {
      add_to(&map->ipv4, record.start, record.end, location);
    }
    return;
  }
  const std::string_view fields = fields_of(map, record);
  if (record.ipv6) {
    layer_map_add6(map, record.start6, record.end6, place_of(record), area_of(record), encoding,
                   fields);
  } else {
    layer_map_add(map, record.start, record.end, place_of(record), area_of(record), encoding,
                  fields);
  }
}

FamilyFigures layer_map_commit(LayerMap* map) {
  take_all_pending(map);
  // The next input's keys mean other texts.
  std::vector<LayerMap::KeyedLocation>().swap(map->keyed);
  std::unordered_map<std::uint32_t, std::uint32_t>().swap(map->long_keyed);
  FamilyFigures overridden;
  overridden.ipv4 = merge_layer(&map->ipv4);
  overridden.ipv6 = merge_layer(&map->ipv6);
  return overridden;
}

void layer_map_inputs_done(LayerMap* map) { map->locations.release_index(); }

FamilyFigures layer_map_uncovered(const LayerMap* map) {
  FamilyFigures uncovered;
  uncovered.ipv4 = map->ipv4.segments.empty() ? std::uint64_t{1} << 32 : gaps(map->ipv4.segments);
  if (layer_map_has_ipv6(map)) uncovered.ipv6 = gaps(map->ipv6.segments);
  return uncovered;
}

namespace {

template <typename Address>
std::uint64_t located_ranges(const std::vector<LayerSegmentOf<Address>>& segments) {
  std::uint64_t ranges = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const LayerSegmentOf<Address>& segment = segments[i];
    const bool joined = i > 0 && segments[i - 1].location == segment.location &&
                        segments[i - 1].end + 1 == segment.start;
    ranges += segment.location != kEmptyLocation && !joined;
  }
  return ranges;
}

}  // namespace

std::uint64_t layer_map_located_ranges(const LayerMap* map, FamilyChoice families) {
  return (families.ipv4 ? located_ranges(map->ipv4.segments) : 0) +
         (families.ipv6 ? located_ranges(map->ipv6.segments) : 0);
}

bool layer_map_has_ipv4(const LayerMap* map) { return !map->ipv4.segments.empty(); }
bool layer_map_has_ipv6(const LayerMap* map) { return !map->ipv6.segments.empty(); }

namespace {

// A location's texts and fields in UTF-8, each converted from `from` into
// `storage` (which must not grow while they are used) where it needs to.
Location utf8_location(std::string_view place, std::string_view area, std::string_view fields,
                       TextEncoding from, std::vector<std::string>* storage) {
  Location location;
  location[Field::kPlace] = place;
  location[Field::kArea] = area;
  location_of_fields_text(fields, &location);
  if (from == TextEncoding::kUtf8) return location;
  for (std::string_view& text : location.text) {
    if (text.empty()) continue;
    storage->push_back(cp936_to_utf8(text));
    text = storage->back();
  }
  return location;
}

// The texts a view in the form of two texts gives location `i`: its place
// and area when it has them, else those its fields make.
std::uint32_t two_texts(const TextPairs& locations, std::uint32_t i, TextEncoding encoding,
                        LossyTexts* lossy, TextPairs* texts) {
  const auto from = static_cast<TextEncoding>(locations.tag(i));
  std::string country_buffer, area_buffer;
  std::string_view place = locations.first(i);
  std::string_view area = locations.second(i);
  std::string made_place, made_area;
  if (place.empty() && area.empty() && !locations.extra(i).empty()) {
    std::vector<std::string> storage;
    storage.reserve(kLocationSlots);
    compose_place(utf8_location(place, area, locations.extra(i), from, &storage), &made_place,
                  &made_area);
    return texts->intern(
        converted(made_place, TextEncoding::kUtf8, encoding, lossy, &country_buffer),
        converted(made_area, TextEncoding::kUtf8, encoding, lossy, &area_buffer));
  }
  return texts->intern(converted(place, from, encoding, lossy, &country_buffer),
                       converted(area, from, encoding, lossy, &area_buffer));
}

// The texts a view of fields gives location `i`: every field in
// `encoding`, and for kFields, those its two texts hold where it has no
// other, and the code of its country's name.
std::uint32_t fields_texts(const TextPairs& locations, std::uint32_t i, LocationForm form,
                           TextEncoding encoding, LossyTexts* lossy,
                           std::uint64_t* country_without_code, TextPairs* texts) {
  std::vector<std::string> storage;
  storage.reserve(kLocationSlots);
  Location location = utf8_location(locations.first(i), locations.second(i), locations.extra(i),
                                    static_cast<TextEncoding>(locations.tag(i)), &storage);
  if (form != LocationForm::kFieldsAndRecords) location[Field::kRecord] = {};
  if (form == LocationForm::kFields || form == LocationForm::kFieldsAndRecords) {
    if ((location.fields() & ~(field_bit(Field::kPlace) | field_bit(Field::kArea))) == 0) {
      SplitPlace split;
      split_place(location[Field::kPlace], location[Field::kArea], &split);
      split_place_fill(split, &location);
    }
    if (!location[Field::kCountry].empty() && location[Field::kCountryCode].empty()) {
      location[Field::kCountryCode] = country_code_of_name(location[Field::kCountry]);
      *country_without_code += location[Field::kCountryCode].empty();
    }
  }
  // A table written in GBK has every text in GBK.
  std::string buffers[kFieldCount];
  for (std::size_t f = 0; f < kFieldCount && encoding != TextEncoding::kUtf8; ++f) {
    location.text[f] =
        converted(location.text[f], TextEncoding::kUtf8, encoding, lossy, &buffers[f]);
  }
  std::string fields;
  location_fields_text(location, &fields);
  return texts->intern(location[Field::kPlace], location[Field::kArea], 0, fields);
}

}  // namespace

IpDatabasePtr layer_map_database(const LayerMap* map, TextEncoding encoding, LossyTexts* lossy,
                                 FamilyChoice families, LocationForm form) {
  auto view = std::make_unique<LayerView>();
  // Each location's texts converted once; equal results share one entry.
  // Locations already in the view's encoding, of two texts alone, are
  // distinct as they are (the empty one, alone with empty texts, is the
  // same in every encoding); handed out as read, they are two texts and
  // nothing more, so tables of two texts cost what they always did.
  const TextPairs& locations = map->locations;
  const std::uint8_t tag = encoding_tag(encoding);
  // Locations as read that are two texts alone are handed out as two
  // texts: a table of them writes those and nothing more.
  bool two_texts_alone = true;
  for (std::uint32_t i = 1; i < locations.size() && two_texts_alone; ++i) {
    two_texts_alone = locations.extra(i).empty();
  }
  if (form == LocationForm::kAsRead && two_texts_alone) form = LocationForm::kTwoTexts;
  view->form = form;
  bool as_they_are = form == LocationForm::kTwoTexts;
  for (std::uint32_t i = 1; i < locations.size() && as_they_are; ++i) {
    as_they_are = locations.tag(i) == tag && locations.extra(i).empty();
  }
  view->ipv4 = families.ipv4;
  view->ipv6 = families.ipv6 && layer_map_has_ipv6(map);
  view->text_of.resize(locations.size());
  if (as_they_are) {
    view->texts = &locations;
    for (std::uint32_t i = 0; i < locations.size(); ++i) view->text_of[i] = i;
  } else {
    // Only the locations the view hands out are converted, so that only
    // the texts written count as lossy (an IPv6 range left out, or a
    // location every address of which a later input took over, is not).
    std::vector<bool> used(locations.size(), false);
    used[kEmptyLocation] = true;
    if (view->ipv4) mark_used(map->ipv4.segments, &used);
    if (view->ipv6) mark_used(map->ipv6.segments, &used);
    TextPairs& texts = view->converted_texts;
    texts.reserve(locations.size());
    for (std::uint32_t i = 0; i < locations.size(); ++i) {
      if (!used[i]) continue;
      view->text_of[i] = form == LocationForm::kTwoTexts
                             ? two_texts(locations, i, encoding, lossy, &texts)
                             : fields_texts(locations, i, form, encoding, lossy,
                                            &view->country_without_code, &texts);
    }
    texts.release_index();  // the view only reads them
    view->texts = &texts;
    // The fields each location has, for what a writer cannot hold.
    view->field_sets.assign(texts.size(), 0);
    std::vector<std::string> storage;
    for (std::uint32_t i = 0; i < locations.size(); ++i) {
      if (!used[i]) continue;
      storage.clear();
      view->field_sets[view->text_of[i]] |=
          utf8_location(locations.first(i), locations.second(i), locations.extra(i),
                        TextEncoding::kUtf8, &storage)
              .fields();
    }
    if (form != LocationForm::kTwoTexts) {
      view->fields_of.reserve(texts.size());
      for (std::uint32_t t = 0; t < texts.size(); ++t) {
        Location& fields = view->fields_of.emplace_back();
        fields[Field::kPlace] = texts.first(t);
        fields[Field::kArea] = texts.second(t);
        location_of_fields_text(texts.extra(t), &fields);
        view->field_sets[t] |= fields.fields();
      }
    }
  }
  view->cursor4.segments = &map->ipv4.segments;
  view->cursor6.segments = &map->ipv6.segments;
  std::uint64_t count = 0;
  if (view->ipv4) count += count_ranges(*view, map->ipv4.segments);
  if (view->ipv6) count += count_ranges(*view, map->ipv6.segments);
  IpDatabasePtr db = ip_database_new(nullptr, 0, &layer_view_ops);
  db->count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
  db->priv = view.release();
  return db;
}

ViewFields layer_view_fields(const IpDatabase* db, FieldSet held) {
  const auto* view = static_cast<const LayerView*>(db->priv);
  ViewFields fields;
  fields.country_without_code = view->country_without_code;
  if (view->field_sets.empty()) {  // texts as they were read: two a location
    fields.present = field_bit(Field::kPlace) | field_bit(Field::kArea);
    return fields;
  }
  for (const FieldSet set : view->field_sets) {
    fields.present |= set;
    if ((set & ~held) != 0) {
      ++fields.with_unheld;
      fields.unheld |= set & ~held;
    }
  }
  return fields;
}

namespace {

template <typename Address>
bool find_in(const LayerPart<Address>& part, const TextPairs& locations, Family family,
             Address address, IpRecord* record, Location* fields) {
  const auto& segments = part.segments;
  const auto after = std::upper_bound(
      segments.begin(), segments.end(), address,
      [](Address a, const LayerSegmentOf<Address>& segment) { return a < segment.start; });
  if (after == segments.begin()) return false;
  const LayerSegmentOf<Address>& segment = *std::prev(after);
  if (segment.end < address || segment.location == kEmptyLocation) return false;
  set_record_range(record, family, segment.start, segment.end);
  record->country = locations.first_c_str(segment.location);
  record->area = locations.second_c_str(segment.location);
  *fields = Location{};
  if (!locations.extra(segment.location).empty() &&
      location_of_fields_text(locations.extra(segment.location), fields)) {
    record->location = fields;
  }
  return true;
}

}  // namespace

bool layer_map_find(const LayerMap* map, Family family, Uint128 address, IpRecord* record,
                    Location* fields) {
  if (family == Family::kIpv4) {
    return find_in<std::uint32_t>(map->ipv4, map->locations, family,
                                  static_cast<std::uint32_t>(address), record, fields);
  }
  return find_in<Uint128>(map->ipv6, map->locations, family, address, record, fields);
}

}  // namespace ipconv
