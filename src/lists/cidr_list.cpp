// cidr: one CIDR block a line, the IPv4 blocks first, each family in
// address order, as aggregators print them.
#include "lists/lists.h"

namespace ipconv {

bool cidr_list_check(ListOptions*, std::string*) { return true; }

bool cidr_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                    ListSummary* summary, std::string*) {
  for (int f = 0; f < 2; ++f) {
    if (!list_family_chosen(options, f)) continue;
    const Family family = kListFamilies[f];
    for (const AddressRange& range : input.ranges[f]) {
      summary->family[f].blocks +=
          list_each_block(family, range.first, range.last, false, [&](Uint128 start, int prefix) {
            append_cidr(out, family, start, prefix);
            out->push_back('\n');
          });
    }
  }
  return true;
}

}  // namespace ipconv
