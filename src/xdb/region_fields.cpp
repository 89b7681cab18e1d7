// The fields of ip2region's regions; the layouts are drawn in the header.
#include "xdb/region_fields.h"

#include <algorithm>

#include "location/place_split.h"

namespace ipconv {

std::string region_layout_text(RegionLayout layout) {
  const auto joined = [](const std::array<Field, 5>& fields) {
    std::string text;
    for (const Field field : fields) {
      if (!text.empty()) text += '|';
      text += field_name(field);
    }
    return text;
  };
  switch (layout) {
    case RegionLayout::kCurrent:
      return joined(kRegionCurrentFields);
    case RegionLayout::kOlder:
      return joined(kRegionOlderFields);
    case RegionLayout::kUnknown:
      break;
  }
  return "not one of ip2region's (five fields): fields 1 and 4 as the texts, --field NAME=N "
         "names fields";
}

void RegionSample::add(std::string_view region) {
  if (region.empty()) return;
  ++regions;
  if (std::count(region.begin(), region.end(), '|') != 4) return;
  ++five;
  const std::string_view last = region.substr(region.rfind('|') + 1);
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (last.size() == 2 && capital(last[0]) && capital(last[1])) {
    ++coded;
  } else if (last != "0") {
    ++named;
  }
}

RegionLayout RegionSample::layout() const {
  if (five == 0 || five * 2 <= regions) return RegionLayout::kUnknown;
  return named == 0 || coded >= named ? RegionLayout::kCurrent : RegionLayout::kOlder;
}

bool region_choice_of(const ReadOptions& options, RegionChoice* choice, ReadProblem* problem) {
  choice->by_hand = options.values.has("--country") || options.values.has("--area");
  if (!numbered_fields(options, "1", "4", &choice->texts, problem)) return false;
  std::vector<FieldSource> sources;
  if (!chosen_field_sources(options, &sources, problem)) return false;
  for (const FieldSource& source : sources) {
    std::vector<std::size_t> index;
    std::string why;
    if (!field_numbers_of({source.source}, &index, &why)) {
      *problem = {"--field " + std::string(field_name(source.field)) + "=" + source.source +
                      ": a region's fields are chosen by number (1 for the first)",
                  "", false};
      return false;
    }
    choice->given[field_index(source.field)] = index[0];
  }
  return true;
}

void region_fields(std::string_view region, const std::array<std::size_t, kFieldCount>& map,
                   Location* location) {
  std::size_t wanted = 0;
  for (const std::size_t i : map) {
    if (i != RegionChoice::kNone) wanted = std::max(wanted, i + 1);
  }
  // A region of n bytes has at most n + 1 fields, whatever number --field
  // gives.
  wanted = std::min(wanted, region.size() + 1);
  std::array<std::string_view, 16> small;
  std::vector<std::string_view> large;
  std::string_view* parts = small.data();
  if (wanted > small.size()) {
    large.resize(wanted);
    parts = large.data();
  }
  std::size_t count = 0;
  while (count < wanted) {
    const std::size_t cut = region.find('|');
    parts[count++] = region.substr(0, cut);
    if (cut == std::string_view::npos) break;
    region.remove_prefix(cut + 1);
  }
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    const std::size_t i = map[f];
    const std::string_view text = i < count ? parts[i] : std::string_view();
    location->text[f] = text == "0" ? std::string_view() : text;
  }
}

void RegionTexts::set_layout(RegionLayout layout) {
  layout_ = layout;
  map_.fill(RegionChoice::kNone);
  const bool given = std::any_of(choice_.given.begin(), choice_.given.end(),
                                 [](std::size_t i) { return i != RegionChoice::kNone; });
  by_layout_ = !choice_.by_hand && (layout != RegionLayout::kUnknown || given);
  if (by_layout_ && layout != RegionLayout::kUnknown) {
    const auto& fields = layout == RegionLayout::kCurrent ? kRegionCurrentFields : kRegionOlderFields;
    for (std::size_t i = 0; i < fields.size(); ++i) map_[field_index(fields[i])] = i;
  }
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (choice_.given[f] != RegionChoice::kNone) map_[f] = choice_.given[f];
  }
  has_fields_ = by_layout_ || given;
}

std::string RegionTexts::layout_text() const {
  const bool given = std::any_of(choice_.given.begin(), choice_.given.end(),
                                 [](std::size_t i) { return i != RegionChoice::kNone; });
  if (choice_.by_hand) {
    return std::string("texts chosen with --country and --area") + (given ? ", fields with --field" : "");
  }
  if (layout_ == RegionLayout::kUnknown && given) return "fields chosen with --field";
  return region_layout_text(layout_) + (given ? ", with --field" : "");
}

std::size_t RegionTexts::slot_of(std::uint64_t key) const {
  const std::size_t mask = made_.size() - 1;
  std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  while (made_[slot].first != 0 && made_[slot].first != key + 1) slot = (slot + 1) & mask;
  return slot;
}

void RegionTexts::hand_out(std::uint32_t made, std::string_view region, Location* fields,
                           const char** country, const char** area, std::uint32_t* number) const {
  const std::uint32_t pair = pair_of_[made];
  *number = made;
  *country = pairs_.first_c_str(pair);
  *area = pairs_.second_c_str(pair);
  if (!has_fields_ || fields == nullptr) return;
  region_fields(region, map_, fields);
  if (by_layout_) return;
  // Texts chosen by hand are the place and the area, beside the fields
  // --field names.
  if (map_[field_index(Field::kPlace)] == RegionChoice::kNone) {
    (*fields)[Field::kPlace] = pairs_.first(pair);
  }
  if (map_[field_index(Field::kArea)] == RegionChoice::kNone) {
    (*fields)[Field::kArea] = pairs_.second(pair);
  }
}

RegionTexts::Result RegionTexts::texts(std::uint64_t key, std::string_view region,
                                       Location* fields, const char** country, const char** area,
                                       std::uint32_t* number) {
  if (made_.empty()) made_.resize(1024);
  std::size_t slot = slot_of(key);
  if (made_[slot].first == key + 1) {
    hand_out(made_[slot].second, region, fields, country, area, number);
    return Result::kMade;
  }
  // Each region's bytes are checked and taken apart once: a file that names
  // many overlapping regions would make the work grow past its size.
  used_ += region.size() + 1;
  if (used_ > budget_) return Result::kOverBudget;
  switch (text_fault(region)) {
    case TextFault::kNone:
      break;
    case TextFault::kNotUtf8:
      return Result::kNotUtf8;
    case TextFault::kNul:
      return Result::kHoldsNul;
  }
  if (by_layout_) {
    Location location;
    region_fields(region, map_, &location);
    compose_place(location, &country_, &area_);
  } else {
    choose_fields(region, '|', choice_.texts, &country_, &area_);
  }
  const auto made = static_cast<std::uint32_t>(pair_of_.size());
  pair_of_.push_back(pairs_.intern(country_, area_));
  if (2 * (made_count_ + 1) > made_.size()) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> old(2 * made_.size());
    old.swap(made_);
    for (const auto& entry : old) {
      if (entry.first != 0) made_[slot_of(entry.first - 1)] = entry;
    }
    slot = slot_of(key);
  }
  made_[slot] = {key + 1, made};
  ++made_count_;
  hand_out(made, region, fields, country, area, number);
  return Result::kMade;
}

}  // namespace ipconv
