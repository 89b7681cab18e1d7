// ipset: a file for `ipset restore`. Per family a hash:net set, NAME4 or
// NAME6, made if it is not there, emptied, then filled:
//   create cn4 hash:net family inet maxelem 65536 -exist
//   flush cn4
//   add cn4 1.0.1.0/24
// hash:net takes no prefix of 0, so the whole space is its two halves.
#include <algorithm>

#include "lists/lists.h"

namespace ipconv {

namespace {

// ipset's names hold at most 31 bytes.
constexpr std::size_t kMaxSetName = 31;
// A set holds this many entries unless told more: ipset's own default.
constexpr std::uint64_t kDefaultMaxElements = 65536;

}  // namespace

bool ipset_list_check(ListOptions* options, std::string* error) {
  const std::string& name = options->name;
  bool plain = !name.empty() && name[0] != '-';
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.') plain = false;
  }
  if (!plain) {
    *error = "ipset's set name \"" + name +
             "\" may hold only ASCII letters, digits, '_', '-' and '.', and may not start with '-'";
    return false;
  }
  if (name.size() + 1 > kMaxSetName) {
    *error = "ipset's set names are at most " + std::to_string(kMaxSetName) + " bytes: \"" + name +
             "4\" is longer";
    return false;
  }
  return true;
}

bool ipset_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                     ListSummary* summary, std::string*) {
  for (int f = 0; f < 2; ++f) {
    if (!list_family_chosen(options, f)) continue;
    const Family family = kListFamilies[f];
    const std::string set = options.name + (f == 0 ? "4" : "6");
    std::uint64_t blocks = 0;
    for (const AddressRange& range : input.ranges[f]) {
      blocks += cidr_block_count_of(family, range.first, range.last);
    }
    // One more for the whole space's second half.
    const std::uint64_t room = std::max(kDefaultMaxElements, blocks + 1);
    *out += "create " + set + " hash:net family " + (f == 0 ? "inet" : "inet6") + " maxelem " +
            std::to_string(room) + " -exist\n";
    *out += "flush " + set + "\n";
    for (const AddressRange& range : input.ranges[f]) {
      summary->family[f].blocks +=
          list_each_block(family, range.first, range.last, true, [&](Uint128 start, int prefix) {
            *out += "add ";
            *out += set;
            out->push_back(' ');
            append_cidr(out, family, start, prefix);
            out->push_back('\n');
          });
    }
  }
  return true;
}

}  // namespace ipconv
