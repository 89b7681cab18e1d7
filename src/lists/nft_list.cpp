// nft: the blocks as variables for an nftables ruleset to include, one
// element a line:
//   define cn_v4 = {
//   	1.0.1.0/24,
//   }
// used as `ip saddr $cn_v4` or in a set's `elements = $cn_v4`. A family
// without blocks is an empty set, `{ }`, which a named set takes.
#include "lists/lists.h"

namespace ipconv {

bool nft_list_check(ListOptions* options, std::string* error) {
  if (!list_name_is_identifier(options->name)) {
    *error = "nft's variable name \"" + options->name +
             "\" may hold only ASCII letters, digits and '_', and may not start with a digit";
    return false;
  }
  return true;
}

bool nft_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                   ListSummary* summary, std::string*) {
  for (int f = 0; f < 2; ++f) {
    if (!list_family_chosen(options, f)) continue;
    const Family family = kListFamilies[f];
    *out += "define " + options.name + (f == 0 ? "_v4" : "_v6") + " = {";
    if (input.ranges[f].empty()) {
      *out += " }\n";
      continue;
    }
    out->push_back('\n');
    for (const AddressRange& range : input.ranges[f]) {
      summary->family[f].blocks +=
          list_each_block(family, range.first, range.last, false, [&](Uint128 start, int prefix) {
            out->push_back('\t');
            append_cidr(out, family, start, prefix);
            *out += ",\n";
          });
    }
    *out += "}\n";
  }
  return true;
}

}  // namespace ipconv
