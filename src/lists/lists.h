// Lists of addresses for firewalls, routers and web servers, made from the
// ranges of location databases: which ranges (a Selection), merged per
// family and cut into the fewest CIDR blocks, written in the syntax of the
// program that loads them.
//
//   -f         what the file holds
//   cidr       one CIDR block a line, IPv4 then IPv6
//   ipset      an `ipset restore` file: sets NAME4 and NAME6 (hash:net),
//              created if missing, flushed, then filled
//   nft        `define NAME_v4 = { ... }` and `define NAME_v6 = { ... }`,
//              for a ruleset to include
//   nginx-geo  `geo $NAME { ... }`: every range with a value, the value a
//              location field's text (country_code unless chosen)
//   bird       `protocol static NAME_v4 { ipv4; route CIDR unreachable; }`
//              and NAME_v6 the same, or `via "IF"` for the routes
//   routeros   `/ip firewall address-list add list=NAME address=CIDR`
//              lines (`/ipv6 ...` for IPv6), after a removal of the list's
//              old entries
//   xt_geoip   a folder of CC.iv4 and CC.iv6 files, one pair per country
//              code, each the sorted first and last addresses of its
//              ranges in network byte order; the folder replaced whole
//
// A list is made in three steps: list_maker_begin checks the options
// before any input is read, list_maker_add takes each range of the inputs
// (after layering, in any order), and list_maker_write merges, cuts and
// writes, replacing the output in one step.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "lists/selection.h"
#include "location/location.h"
#include "ranges/cidr.h"
#include "text/text.h"

namespace ipconv {

enum class ListFormat : std::uint8_t {
  kCidr,
  kIpset,
  kNft,
  kNginxGeo,
  kBird,
  kRouterOs,
  kXtGeoip,
};

struct ListOptions {
  ListFormat format = ListFormat::kCidr;
  FamilyChoice family;
  // The set, list, protocol or variable name; when empty, the selection's
  // default name (selection_default_name), or for nginx-geo the value
  // field's name.
  std::string name;
  Field value_field = Field::kCountryCode;  // nginx-geo's values
  std::string default_value;                // nginx-geo's value for the rest
  std::string route_via;                    // bird: the routes' interface, empty for unreachable
};

// A range with a text: the nginx value or the country code, numbered in
// ListInput::values.
struct ValuedRange {
  Uint128 first = 0;
  Uint128 last = 0;
  std::uint32_t value = 0;
};

// What a format's writer is given, per family (0 IPv4, 1 IPv6), for the
// families chosen only.
struct ListInput {
  // The chosen ranges, merged (cidr_merge): the lists of blocks.
  std::vector<AddressRange> ranges[2];
  // nginx-geo: ranges in address order, none overlapping another, those
  // that touch with one value joined. xt_geoip: ranges by country code
  // (its text in `values`), then in address order, merged within a code.
  std::vector<ValuedRange> valued[2];
  std::vector<std::string> values;
};

struct ListFamilyCount {
  std::uint64_t ranges = 0;  // merged ranges written (xt_geoip: pairs in its files)
  std::uint64_t blocks = 0;  // CIDR blocks written; 0 for xt_geoip, which stores ranges
  Uint128 addresses = 0;     // the addresses they cover (xt_geoip: summed over its codes)
  bool all = false;          // the family's whole space, which for IPv6 `addresses` cannot hold
};

struct ListSummary {
  std::uint64_t chosen = 0;  // input ranges chosen (nginx-geo: those with a value)
  ListFamilyCount family[2];
  // Chosen ranges the target cannot hold: xt_geoip's without a country
  // code, or with one that is not two letters (nor A1, A2, O1).
  std::uint64_t left_out = 0;
  std::string left_out_why;  // "12 without a country code, 3 with \"??\""
  std::uint64_t files = 0;   // xt_geoip's files
};

// The summary in words: "1234 ranges chosen; IPv4: 567 CIDR blocks covering
// 12345678 addresses; IPv6: ..." (xt_geoip: ranges, and its files), then
// what was left out.
std::string list_summary_text(const ListOptions& options, const ListSummary& summary);

// One format: its `-f` name, and the checks and text of its output.
struct ListFormatOps {
  ListFormat format;
  std::string_view name;
  // Checks the options the format uses (its name, the route's interface)
  // and sets their defaults; false, with `*error`, for what it cannot
  // write.
  bool (*check)(ListOptions* options, std::string* error);
  // The file's text, appended to `*out`; null for xt_geoip, a folder.
  // False, with `*error`, for a value the syntax cannot hold.
  bool (*text)(const ListInput& input, const ListOptions& options, std::string* out,
               ListSummary* summary, std::string* error);
};

extern const std::array<ListFormatOps, 7> kListFormats;

const ListFormatOps& list_format_ops(ListFormat format);
// False for a name no format has.
bool list_format_of_name(std::string_view name, ListFormat* format);

// The formats' own parts, one file each.
bool cidr_list_check(ListOptions* options, std::string* error);
bool cidr_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                    ListSummary* summary, std::string* error);
bool ipset_list_check(ListOptions* options, std::string* error);
bool ipset_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                     ListSummary* summary, std::string* error);
bool nft_list_check(ListOptions* options, std::string* error);
bool nft_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                   ListSummary* summary, std::string* error);
bool nginx_geo_list_check(ListOptions* options, std::string* error);
bool nginx_geo_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                         ListSummary* summary, std::string* error);
bool bird_list_check(ListOptions* options, std::string* error);
bool bird_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                    ListSummary* summary, std::string* error);
bool routeros_list_check(ListOptions* options, std::string* error);
bool routeros_list_text(const ListInput& input, const ListOptions& options, std::string* out,
                        ListSummary* summary, std::string* error);
bool xt_geoip_list_check(ListOptions* options, std::string* error);
// Writes the folder at `path`: made beside it under a temporary name, then
// put in place of the old one in one step. A folder that is there and
// holds anything but .iv4 and .iv6 files is refused, not replaced.
bool xt_geoip_list_write(const ListInput& input, const ListOptions& options,
                         const std::filesystem::path& path, ListSummary* summary,
                         std::string* error);
// False, with `*error`, when `path` is there and is not a folder, or is a
// folder that holds anything but .iv4 and .iv6 files: xt_geoip_list_write
// would not replace it.
bool xt_geoip_folder_replaceable(const std::filesystem::path& path, std::string* error);
// The file name of a country code, "CN" for "cn"; false for a code that
// is not two letters nor A1, A2 or O1.
bool xt_geoip_code(std::string_view code, std::string* name);

// Shared by the formats.

inline constexpr Family kListFamilies[2] = {Family::kIpv4, Family::kIpv6};

inline bool list_family_chosen(const ListOptions& options, int family) {
  return family == 0 ? options.family.ipv4 : options.family.ipv6;
}

// Calls `visit(first, prefix)` for each CIDR block of `ranges` (merged, of
// `family`), in address order, and returns how many. With `halve_whole`
// the whole space is written as its two halves, for syntaxes that take no
// prefix of 0 (ipset's hash:net; nginx's geo, whose default is that
// network already).
template <typename Visit>
std::uint64_t list_each_block(Family family, Uint128 first, Uint128 last, bool halve_whole,
                              Visit&& visit) {
  std::uint64_t blocks = 0;
  cidr_each_of(family, first, last, [&](Uint128 start, int prefix) {
    if (prefix == 0 && halve_whole) {
      visit(start, 1);
      visit(family == Family::kIpv4 ? Uint128{1} << 31 : Uint128{1} << 127, 1);
      blocks += 2;
    } else {
      visit(start, prefix);
      ++blocks;
    }
  });
  return blocks;
}

// A name made of ASCII letters, digits and '_', not starting with a digit:
// what nft and BIRD take as a symbol without quotes.
bool list_name_is_identifier(std::string_view name);

// The ranges of a list as they come, and what it is made with.
struct ListMaker {
  ListOptions options;
  Selection selection;
  ListInput input;
  ListSummary summary;
  StringMap<std::uint32_t> value_numbers;  // `input.values` by text
  std::uint64_t no_code = 0;               // xt_geoip: chosen ranges without a country code
  StringMap<std::uint64_t> bad_codes;      // xt_geoip: codes it cannot name a file with
};

// Checks the options for the format and the selection, and makes the maker
// ready. False, with `*error`, for options the format cannot write (a name
// with characters its syntax does not take, a route's interface for a
// format that has no routes, ...).
bool list_maker_begin(ListMaker* maker, const ListOptions& options, Selection selection,
                      std::string* error);

// Makes room for up to `ranges` chosen ranges of each family chosen, so
// that the lists do not grow by copies: address space alone, of which only
// what chosen ranges fill is ever touched.
void list_maker_expect(ListMaker* maker, std::uint64_t ranges);

// Takes one range of the inputs; its texts are copied where kept.
void list_maker_add(ListMaker* maker, const LocationRange& range);

// True when no range added so far was chosen: list_maker_write then fails,
// and the caller can tally the inputs for selection_nothing_message.
inline bool list_maker_nothing_chosen(const ListMaker& maker) { return maker.summary.chosen == 0; }

// Merges, cuts and writes the list to `path`, replaced in one step;
// `*summary` says what was written. False, with `*error`, when no range
// was chosen, for a value the syntax cannot hold, or when the file cannot
// be written; the old file is then as it was.
bool list_maker_write(ListMaker* maker, const std::filesystem::path& path, ListSummary* summary,
                      std::string* error);

// The text a writer appends for a list of blocks, without a file: for
// tests and for output to standard output.
bool list_maker_text(ListMaker* maker, std::string* out, ListSummary* summary, std::string* error);

}  // namespace ipconv
