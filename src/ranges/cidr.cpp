// Merging ranges and writing CIDR blocks; the cut itself is in the header.
#include "ranges/cidr.h"

namespace ipconv {

void cidr_merge(std::vector<AddressRange>* ranges) {
  std::vector<AddressRange>& list = *ranges;
  const auto by_first = [](const AddressRange& a, const AddressRange& b) {
    return a.first < b.first;
  };
  if (!std::is_sorted(list.begin(), list.end(), by_first)) {
    std::sort(list.begin(), list.end(), by_first);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const AddressRange range = list[i];
    // Touching: the next range starts right after the kept one's last
    // address, which is never the family's last when anything follows it.
    if (kept > 0 &&
        (range.first <= list[kept - 1].last || range.first - 1 == list[kept - 1].last)) {
      list[kept - 1].last = std::max(list[kept - 1].last, range.last);
    } else {
      list[kept++] = range;
    }
  }
  list.resize(kept);
}

Uint128 cidr_address_count(Family family, const std::vector<AddressRange>& ranges, bool* all) {
  *all = ranges.size() == 1 && ranges[0].first == 0 && ranges[0].last == family_max(family);
  Uint128 count = 0;
  for (const AddressRange& range : ranges) count += range.last - range.first + 1;
  return family == Family::kIpv4 || !*all ? count : 0;
}

void append_cidr(std::string* out, Family family, Uint128 first, int prefix) {
  append_address(out, family, first);
  out->push_back('/');
  if (prefix >= 100) out->push_back('1');
  if (prefix >= 10) out->push_back(static_cast<char>('0' + prefix / 10 % 10));
  out->push_back(static_cast<char>('0' + prefix % 10));
}

}  // namespace ipconv
