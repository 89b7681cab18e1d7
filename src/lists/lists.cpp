// The table of list formats, and the steps every list goes through: the
// options checked, the ranges chosen and kept, merged, and the output
// written in one step.
#include "lists/lists.h"

#include <algorithm>

#include "platform/platform.h"

namespace ipconv {

const std::array<ListFormatOps, 7> kListFormats = {{
    {ListFormat::kCidr, "cidr", cidr_list_check, cidr_list_text},
    {ListFormat::kIpset, "ipset", ipset_list_check, ipset_list_text},
    {ListFormat::kNft, "nft", nft_list_check, nft_list_text},
    {ListFormat::kNginxGeo, "nginx-geo", nginx_geo_list_check, nginx_geo_list_text},
    {ListFormat::kBird, "bird", bird_list_check, bird_list_text},
    {ListFormat::kRouterOs, "routeros", routeros_list_check, routeros_list_text},
    {ListFormat::kXtGeoip, "xt_geoip", xt_geoip_list_check, nullptr},
}};

const ListFormatOps& list_format_ops(ListFormat format) {
  return kListFormats[static_cast<std::size_t>(format)];
}

bool list_format_of_name(std::string_view name, ListFormat* format) {
  for (const ListFormatOps& ops : kListFormats) {
    if (ops.name == name) {
      *format = ops.format;
      return true;
    }
  }
  return false;
}

bool list_name_is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

namespace {

std::uint32_t value_number(ListMaker* maker, std::string_view text) {
  const auto found = maker->value_numbers.find(text);
  if (found != maker->value_numbers.end()) return found->second;
  const auto number = static_cast<std::uint32_t>(maker->input.values.size());
  maker->input.values.emplace_back(text);
  maker->value_numbers.emplace(std::string(text), number);
  return number;
}

// nginx-geo: in address order; ranges that touch with one value joined, and
// overlapping ones refused unless they have one value (then merged).
bool prepare_valued_by_address(std::vector<ValuedRange>* ranges, Family family,
                               const std::vector<std::string>& values, std::string* error) {
  std::vector<ValuedRange>& list = *ranges;
  const auto by_first = [](const ValuedRange& a, const ValuedRange& b) {
    return a.first < b.first;
  };
  if (!std::is_sorted(list.begin(), list.end(), by_first))
    std::sort(list.begin(), list.end(), by_first);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ValuedRange range = list[i];
    if (kept > 0) {
      ValuedRange& last = list[kept - 1];
      const bool overlaps = range.first <= last.last;
      if (overlaps && range.value != last.value) {
        *error = "the ranges " + range_text(family, last.first, last.last) + " (" +
                 values[last.value] + ") and " + range_text(family, range.first, range.last) +
                 " (" + values[range.value] + ") overlap";
        return false;
      }
      if (overlaps || (range.first - 1 == last.last && range.value == last.value)) {
        last.last = std::max(last.last, range.last);
        continue;
      }
    }
    list[kept++] = range;
  }
  list.resize(kept);
  return true;
}

// xt_geoip: by value, then in address order, merged within a value. The
// values are few (country codes): the ranges are put in their value's run
// in the order they came, and a run is sorted only when it is not in
// address order already, as layered inputs give it.
void prepare_valued_by_value(std::vector<ValuedRange>* ranges, std::size_t values) {
  std::vector<std::size_t> run_start(values + 1, 0);
  for (const ValuedRange& range : *ranges) ++run_start[range.value + 1];
  for (std::size_t v = 0; v < values; ++v) run_start[v + 1] += run_start[v];
  std::vector<ValuedRange> list(ranges->size());
  std::vector<std::size_t> next(run_start.begin(), run_start.end() - 1);
  for (const ValuedRange& range : *ranges) list[next[range.value]++] = range;
  const auto by_first = [](const ValuedRange& a, const ValuedRange& b) {
    return a.first < b.first;
  };
  for (std::size_t v = 0; v < values; ++v) {
    const auto begin = list.begin() + static_cast<std::ptrdiff_t>(run_start[v]);
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(run_start[v + 1]);
    if (!std::is_sorted(begin, end, by_first)) std::sort(begin, end, by_first);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ValuedRange range = list[i];
    if (kept > 0) {
      ValuedRange& last = list[kept - 1];
      if (range.value == last.value && (range.first <= last.last || range.first - 1 == last.last)) {
        last.last = std::max(last.last, range.last);
        continue;
      }
    }
    list[kept++] = range;
  }
  list.resize(kept);
  *ranges = std::move(list);
}

// Merges what was gathered and counts it; false, with `*error`, when
// nothing was chosen or nginx-geo's ranges overlap.
bool prepare(ListMaker* maker, std::string* error) {
  ListInput& input = maker->input;
  ListSummary& summary = maker->summary;
  if (summary.chosen == 0) {
    *error = maker->options.format == ListFormat::kNginxGeo
                 ? "no range has a " + std::string(field_name(maker->options.value_field))
                 : "no range is chosen";
    return false;
  }
  for (int f = 0; f < 2; ++f) {
    ListFamilyCount& count = summary.family[f];
    const Family family = kListFamilies[f];
    switch (maker->options.format) {
      case ListFormat::kNginxGeo:
        if (!prepare_valued_by_address(&input.valued[f], family, input.values, error)) {
          return false;
        }
        count.ranges = input.valued[f].size();
        break;
      case ListFormat::kXtGeoip:
        prepare_valued_by_value(&input.valued[f], input.values.size());
        count.ranges = input.valued[f].size();
        break;
      default:
        cidr_merge(&input.ranges[f]);
        count.ranges = input.ranges[f].size();
        count.addresses = cidr_address_count(family, input.ranges[f], &count.all);
        break;
    }
    if (maker->options.format == ListFormat::kNginxGeo ||
        maker->options.format == ListFormat::kXtGeoip) {
      // IPv6 counts past what a Uint128 holds only when they reach the
      // whole space (or more, for codes that overlap): "all".
      for (const ValuedRange& range : input.valued[f]) {
        const Uint128 size = range.last - range.first + 1;
        count.addresses += size;
        if (size == 0 || count.addresses < size) count.all = true;
      }
    }
  }
  if (maker->no_code > 0 || !maker->bad_codes.empty()) {
    std::uint64_t bad = 0;
    std::vector<std::pair<std::string, std::uint64_t>> codes(maker->bad_codes.begin(),
                                                             maker->bad_codes.end());
    std::sort(codes.begin(), codes.end());
    std::string why;
    if (maker->no_code > 0) why = std::to_string(maker->no_code) + " without a country code";
    for (const auto& [code, n] : codes) {
      bad += n;
      if (!why.empty()) why += ", ";
      why += std::to_string(n) + " with \"" + code + "\"";
    }
    summary.left_out = maker->no_code + bad;
    summary.left_out_why = why;
  }
  return true;
}

std::string family_count_text(Family family, const ListFamilyCount& count, bool blocks) {
  std::string text = family == Family::kIpv4 ? "IPv4: " : "IPv6: ";
  text += blocks ? counted(count.blocks, "CIDR block", "CIDR blocks")
                 : counted(count.ranges, "range", "ranges");
  text += " covering ";
  if (count.all && family == Family::kIpv6) {
    text += "2^128 addresses";  // all of them, more than a Uint128 holds
  } else {
    text += decimal_text(count.addresses);
    text += count.addresses == 1 ? " address" : " addresses";
  }
  return text;
}

}  // namespace

bool list_maker_begin(ListMaker* maker, const ListOptions& options, Selection selection,
                      std::string* error) {
  *maker = ListMaker{};
  maker->options = options;
  maker->selection = std::move(selection);
  ListOptions& chosen = maker->options;
  if (!chosen.family.ipv4 && !chosen.family.ipv6) {
    *error = "a list needs at least one family";
    return false;
  }
  if (!chosen.route_via.empty() && chosen.format != ListFormat::kBird) {
    *error = "only bird's routes go through an interface";
    return false;
  }
  if (!chosen.default_value.empty() && chosen.format != ListFormat::kNginxGeo) {
    *error = "only nginx-geo has a default value";
    return false;
  }
  if (chosen.name.empty() && chosen.format != ListFormat::kCidr &&
      chosen.format != ListFormat::kXtGeoip) {
    chosen.name = chosen.format == ListFormat::kNginxGeo
                      ? std::string(field_name(chosen.value_field))
                      : selection_default_name(maker->selection);
    if (chosen.name.empty()) {
      *error =
          "the selection's values give the list no name (they are not ASCII letters and "
          "digits): the list needs a name";
      return false;
    }
  }
  return list_format_ops(chosen.format).check(&chosen, error);
}

void list_maker_expect(ListMaker* maker, std::uint64_t ranges) {
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(ranges, SIZE_MAX / 64));
  for (int f = 0; f < 2; ++f) {
    if (!list_family_chosen(maker->options, f)) continue;
    if (maker->options.format == ListFormat::kNginxGeo ||
        maker->options.format == ListFormat::kXtGeoip) {
      maker->input.valued[f].reserve(room);
    } else {
      maker->input.ranges[f].reserve(room);
    }
  }
}

void list_maker_add(ListMaker* maker, const LocationRange& range) {
  const int f = range.family == Family::kIpv4 ? 0 : 1;
  if (!list_family_chosen(maker->options, f)) return;
  if (!selection_matches(maker->selection, range.location)) return;
  switch (maker->options.format) {
    case ListFormat::kNginxGeo: {
      const std::string_view value = range.location[maker->options.value_field];
      if (value.empty()) return;  // the default's
      ++maker->summary.chosen;
      maker->input.valued[f].push_back({range.start, range.end, value_number(maker, value)});
      return;
    }
    case ListFormat::kXtGeoip: {
      ++maker->summary.chosen;
      const std::string_view code = range.location[Field::kCountryCode];
      std::string name;
      if (code.empty()) {
        ++maker->no_code;
      } else if (!xt_geoip_code(code, &name)) {
        const auto found = maker->bad_codes.find(code);
        if (found != maker->bad_codes.end()) {
          ++found->second;
        } else {
          maker->bad_codes.emplace(std::string(code), 1);
        }
      } else {
        maker->input.valued[f].push_back({range.start, range.end, value_number(maker, name)});
      }
      return;
    }
    default:
      ++maker->summary.chosen;
      maker->input.ranges[f].push_back({range.start, range.end});
      return;
  }
}

bool list_maker_text(ListMaker* maker, std::string* out, ListSummary* summary, std::string* error) {
  const ListFormatOps& ops = list_format_ops(maker->options.format);
  if (ops.text == nullptr) {
    *error = std::string(ops.name) + " writes a folder, not a text";
    return false;
  }
  if (!prepare(maker, error)) return false;
  if (!ops.text(maker->input, maker->options, out, &maker->summary, error)) return false;
  *summary = maker->summary;
  return true;
}

bool list_maker_write(ListMaker* maker, const std::filesystem::path& path, ListSummary* summary,
                      std::string* error) {
  if (maker->options.format == ListFormat::kXtGeoip) {
    if (!prepare(maker, error)) return false;
    if (!xt_geoip_list_write(maker->input, maker->options, path, &maker->summary, error)) {
      return false;
    }
    *summary = maker->summary;
    return true;
  }
  std::string text;
  if (!list_maker_text(maker, &text, summary, error)) return false;
  const OutputPart part{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  return output_file_replace(path, &part, 1, error);
}

std::string list_summary_text(const ListOptions& options, const ListSummary& summary) {
  std::string text = counted(summary.chosen, "range", "ranges") + " chosen";
  const bool blocks = options.format != ListFormat::kXtGeoip;
  for (int f = 0; f < 2; ++f) {
    if (!list_family_chosen(options, f)) continue;
    text += "; ";
    text += family_count_text(kListFamilies[f], summary.family[f], blocks);
  }
  if (options.format == ListFormat::kXtGeoip) {
    text += "; " + counted(summary.files, "file", "files");
  }
  if (summary.left_out > 0) {
    text += "; " + std::to_string(summary.left_out) + " left out (" + summary.left_out_why + ")";
  }
  return text;
}

}  // namespace ipconv
