// bird: BIRD 2's static routes, one protocol per family, for bird.conf to
// include:
//   protocol static cn_v4 {
//   	ipv4;
//   	route 1.0.1.0/24 unreachable;
//   }
// or `route 1.0.1.0/24 via "wg0";` through an interface. BIRD's strings
// have no escapes, so an interface name is checked, not quoted: what Linux
// takes as one (1 to 15 bytes, none of them a space, '/' or ':'), without
// '"' or control characters.
#include "lists/lists.h"

namespace ipconv {

namespace {

// BIRD's symbols hold at most 64 bytes; the interface names Linux takes,
// 15 (IFNAMSIZ less the NUL).
constexpr std::size_t kMaxSymbol = 64;
constexpr std::size_t kMaxInterface = 15;

bool interface_name_ok(std::string_view name) {
  if (name.empty() || name.size() > kMaxInterface || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '/' || c == ':' || c == '"' || c == '\\') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool bird_list_check(ListOptions* options, std::string* error) {
  if (!list_name_is_identifier(options->name)) {
    *error = "BIRD's protocol name \"" + options->name +
             "\" may hold only ASCII letters, digits and '_', and may not start with a digit";
    return false;
  }
  if (options->name.size() + 3 > kMaxSymbol) {
    *error = "BIRD's protocol names are at most " + std::to_string(kMaxSymbol) + " bytes: \"" +
             options->name + "_v4\" is longer";
    return false;
  }
  if (!options->route_via.empty() && !interface_name_ok(options->route_via)) {
    *error = "\"" + options->route_via +
             "\" is not an interface name (1 to 15 bytes, without spaces, '/', ':', '\"' or '\\')";
    return false;
  }
  return true;
}

bool bird_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                    ListSummary* summary, std::string*) {
  const std::string target =
      options.route_via.empty() ? " unreachable;\n" : " via \"" + options.route_via + "\";\n";
  for (int f = 0; f < 2; ++f) {
    if (!list_family_chosen(options, f)) continue;
    const Family family = kListFamilies[f];
    *out += "protocol static " + options.name + (f == 0 ? "_v4 {\n\tipv4;\n" : "_v6 {\n\tipv6;\n");
    for (const AddressRange& range : input.ranges[f]) {
      summary->family[f].blocks +=
          list_each_block(family, range.first, range.last, false, [&](Uint128 start, int prefix) {
            *out += "\troute ";
            append_cidr(out, family, start, prefix);
            *out += target;
          });
    }
    *out += "}\n";
  }
  return true;
}

}  // namespace ipconv
