// routeros: a script for RouterOS's /import that replaces a firewall
// address list: the list's old entries removed, then one entry a block.
//   /ip firewall address-list remove [find list=cn]
//   /ip firewall address-list add list=cn address=1.0.1.0/24
// and the same under /ipv6 for IPv6. A name of other than letters, digits
// and _.- is written in double quotes, with '"', '\', '$' and '?' escaped;
// names are printable ASCII.
#include "lists/lists.h"

namespace ipconv {

namespace {

std::string quoted_name(const std::string& name) {
  bool plain = true;
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.') plain = false;
  }
  if (plain) return name;
  std::string text = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\' || c == '$' || c == '?') text += '\\';
    text += c;
  }
  return text + "\"";
}

}  // namespace

bool routeros_list_check(ListOptions* options, std::string* error) {
  for (const char c : options->name) {
    if (c < ' ' || c > '~') {
      *error = "RouterOS's list name \"" + options->name + "\" may hold only printable ASCII";
      return false;
    }
  }
  return true;
}

bool routeros_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                        ListSummary* summary, std::string*) {
  const std::string list = quoted_name(options.name);
  for (int f = 0; f < 2; ++f) {
    if (!list_family_chosen(options, f)) continue;
    const Family family = kListFamilies[f];
    const std::string menu = f == 0 ? "/ip firewall address-list " : "/ipv6 firewall address-list ";
    *out += menu + "remove [find list=" + list + "]\n";
    const std::string add = menu + "add list=" + list + " address=";
    for (const AddressRange& range : input.ranges[f]) {
      summary->family[f].blocks +=
          list_each_block(family, range.first, range.last, false, [&](Uint128 start, int prefix) {
            *out += add;
            append_cidr(out, family, start, prefix);
            out->push_back('\n');
          });
    }
  }
  return true;
}

}  // namespace ipconv
