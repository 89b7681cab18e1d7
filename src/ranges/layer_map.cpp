// Ranges of several inputs laid over one another; the method is in the header.
#include "ranges/layer_map.h"

#include <algorithm>
#include <queue>

#include "17monipdb/location_text.h"
#include "platform/codepage.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

std::uint64_t span(const LayerSegment& s) { return std::uint64_t{s.end} - s.start + 1; }

// Appends a segment, joining it to the last one when they touch and share a
// location.
void push_segment(std::vector<LayerSegment>* out, LayerSegment segment) {
  if (!out->empty() && out->back().location == segment.location &&
      std::uint64_t{out->back().end} + 1 == segment.start) {
    out->back().end = segment.end;
    return;
  }
  out->push_back(segment);
}

// Puts the records of one input in address order: a sweep over the starts
// and ends, in which the latest record that covers an address wins.
std::vector<LayerSegment> in_address_order(const std::vector<LayerSegment>& records) {
  struct Event {
    std::uint64_t at;
    std::uint32_t record;
    bool begins;
  };
  std::vector<Event> events;
  events.reserve(2 * records.size());
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    events.push_back({records[i].start, i, true});
    events.push_back({std::uint64_t{records[i].end} + 1, i, false});
  }
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.at < b.at; });
  std::priority_queue<std::uint32_t> covering;  // latest record on top
  std::vector<bool> ended(records.size(), false);
  std::vector<LayerSegment> out;
  for (std::size_t i = 0; i < events.size();) {
    const std::uint64_t at = events[i].at;
    for (; i < events.size() && events[i].at == at; ++i) {
      if (events[i].begins) {
        covering.push(events[i].record);
      } else {
        ended[events[i].record] = true;
      }
    }
    while (!covering.empty() && ended[covering.top()]) covering.pop();
    if (covering.empty() || i == events.size()) continue;
    const std::uint64_t next = events[i].at;  // the stretch [at, next) has one winner
    push_segment(&out, {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(next - 1),
                        records[covering.top()].location});
  }
  return out;
}

// The map read in address order, gaps filled in as it goes: positions must
// count up from 0 by one, as consumers call them.
struct LayerView {
  const LayerMap* map;
  std::vector<std::string> countries;  // per location, in the view's encoding
  std::vector<std::string> areas;
  std::size_t segment = 0;  // the next segment of the map
  std::uint64_t next = 0;   // the first address not yet handed out
};

LayerView* view_of(IpDatabase* db) { return static_cast<LayerView*>(db->priv); }

bool layer_view_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  if (position >= db->count) return false;
  LayerView* view = view_of(db);
  const std::vector<LayerSegment>& segments = view->map->segments;
  LayerSegment range;
  if (view->segment < segments.size() && segments[view->segment].start == view->next) {
    range = segments[view->segment++];
  } else {  // a gap, up to the next segment or the last address
    const std::uint64_t gap_end =
        view->segment < segments.size() ? segments[view->segment].start - 1 : UINT32_MAX;
    range = {static_cast<std::uint32_t>(view->next), static_cast<std::uint32_t>(gap_end),
             kEmptyLocation};
  }
  view->next = std::uint64_t{range.end} + 1;
  record->start = range.start;
  record->end = range.end;
  record->country = view->countries[range.location].c_str();
  record->area = view->areas[range.location].c_str();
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
};

std::string converted(const std::string& text, TextEncoding from, TextEncoding to,
                      LossyTexts* lossy) {
  if (from == to) return text;
  if (to == TextEncoding::kUtf8) return cp936_to_utf8(text);
  std::string out = utf8_to_cp936(text);
  mask_leading_mode_byte(out.data());
  // Every character without a form in the code page became '?'.
  if (lossy != nullptr && std::count(out.begin(), out.end(), kCp936DefaultChar) >
                              std::count(text.begin(), text.end(), kCp936DefaultChar)) {
    if (lossy->count++ == 0) lossy->first = text;
  }
  return out;
}

}  // namespace

LayerMap::LayerMap() { locations.push_back({"", "", TextEncoding::kUtf8}); }

void layer_map_expect(LayerMap* map, std::size_t records) {
  map->layer.reserve(records);
  advise_large_pages(map->layer.data(), map->layer.capacity() * sizeof(LayerSegment));
}

void layer_map_add(LayerMap* map, std::uint32_t start, std::uint32_t end, std::string_view country,
                   std::string_view area, TextEncoding encoding) {
  // Neighbouring records very often share a location, so the last one is
  // tried before the table, whose key is encoding, country, NUL, area.
  std::uint32_t location;
  const LayerLocation& last = map->locations[map->last_location];
  if (last.encoding == encoding && last.country == country && last.area == area) {
    location = map->last_location;
  } else if (country.empty() && area.empty()) {
    location = kEmptyLocation;
  } else {
    std::string& key = map->key;
    key.clear();
    key += encoding == TextEncoding::kGbk ? 'g' : 'u';
    key += country;
    key += '\0';
    key += area;
    if (auto found = map->location_of.find(std::string_view(key));
        found != map->location_of.end()) {
      location = found->second;
    } else {
      location = static_cast<std::uint32_t>(map->locations.size());
      map->locations.push_back({std::string(country), std::string(area), encoding});
      map->location_of.emplace(key, location);
    }
  }
  map->last_location = location;

  if (!map->layer.empty() && start <= map->layer.back().end) map->layer_in_order = false;
  map->layer.push_back({start, end, location});
}

std::uint64_t layer_map_commit(LayerMap* map) {
  std::vector<LayerSegment> layer;
  if (map->layer_in_order) {
    layer.swap(map->layer);
  } else {
    layer = in_address_order(map->layer);
  }
  map->layer.clear();
  map->layer.shrink_to_fit();
  map->layer_in_order = true;
  if (map->segments.empty()) {
    map->segments = std::move(layer);
    return 0;
  }

  // One pass over both: the layer's segments win, the map's fill between.
  std::vector<LayerSegment> merged;
  merged.reserve(map->segments.size() + 2 * layer.size());
  std::uint64_t overridden = 0;
  auto below = map->segments.begin();
  const auto below_end = map->segments.end();
  bool have_rest = false;  // what is left of a segment cut by the layer
  LayerSegment rest{};
  const auto next_below = [&](LayerSegment* out) {
    if (have_rest) {
      *out = rest;
      have_rest = false;
      return true;
    }
    if (below == below_end) return false;
    *out = *below++;
    return true;
  };
  LayerSegment b{};
  bool have_b = next_below(&b);
  for (const LayerSegment& top : layer) {
    while (have_b && b.end < top.start) {
      merged.push_back(b);
      have_b = next_below(&b);
    }
    while (have_b && b.start <= top.end) {
      if (b.start < top.start) merged.push_back({b.start, top.start - 1, b.location});
      const std::uint32_t from = std::max(b.start, top.start);
      const std::uint32_t to = std::min(b.end, top.end);
      overridden += std::uint64_t{to} - from + 1;
      if (b.end > top.end) {
        rest = {top.end + 1, b.end, b.location};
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
  map->segments = std::move(merged);
  return overridden;
}

std::uint64_t layer_map_uncovered(const LayerMap* map) {
  std::uint64_t covered = 0;
  for (const LayerSegment& s : map->segments) covered += span(s);
  return (std::uint64_t{1} << 32) - covered;
}

IpDatabasePtr layer_map_database(const LayerMap* map, TextEncoding encoding, LossyTexts* lossy) {
  auto view = std::make_unique<LayerView>();
  view->map = map;
  // Segments and the gaps before, between and after them.
  std::uint64_t count = 0;
  std::uint64_t next = 0;
  for (const LayerSegment& s : map->segments) {
    count += (s.start > next) + 1;
    next = std::uint64_t{s.end} + 1;
  }
  count += next <= UINT32_MAX;
  view->countries.reserve(map->locations.size());
  view->areas.reserve(map->locations.size());
  for (const LayerLocation& location : map->locations) {
    view->countries.push_back(converted(location.country, location.encoding, encoding, lossy));
    view->areas.push_back(converted(location.area, location.encoding, encoding, lossy));
  }
  IpDatabasePtr db = ip_database_new(nullptr, 0, &layer_view_ops);
  db->count = static_cast<std::uint32_t>(count);
  db->priv = view.release();
  return db;
}

}  // namespace ipconv
