// xt_geoip: the folder of files that xtables-addons' geoip match loads,
// a pair per country code, named by the code in upper case:
//
//   CC.iv4   per range: first address (4 bytes) | last address (4 bytes)
//   CC.iv6   per range: first address (16 bytes) | last address (16 bytes)
//
// addresses in network byte order (big-endian), ranges in address order,
// none overlapping or touching another. Every code of the list gets a file
// for each family written, empty where it has no ranges of that family.
// The folder is written anew beside the old one and put in its place in one
// step; a folder holding anything but such files is not replaced.
#include <algorithm>
#include <system_error>

#include "address/address_bytes.h"
#include "base/bytes.h"
#include "lists/lists.h"
#include "platform/platform.h"

namespace ipconv {

namespace {

constexpr std::size_t kIpv4PairSize = 4 + 4;
constexpr std::size_t kIpv6PairSize = 16 + 16;

bool is_list_file(const std::filesystem::path& name) {
  const std::filesystem::path extension = name.extension();
  return extension == ".iv4" || extension == ".iv6";
}

}  // namespace

bool xt_geoip_folder_replaceable(const std::filesystem::path& path, std::string* error) {
  std::error_code code;
  if (!std::filesystem::is_directory(path, code)) {
    if (std::filesystem::exists(path, code)) {
      *error = "it is there and is not a folder: it is not replaced";
      return false;
    }
    return true;  // a new folder
  }
  for (std::filesystem::directory_iterator it(path, code), end; !code && it != end;
       it.increment(code)) {
    const std::filesystem::path& entry = it->path();
    std::error_code type_code;
    if (!is_list_file(entry.filename()) || !it->is_regular_file(type_code)) {
      *error = "the folder holds " + entry.filename().string() +
               ", which is not an .iv4 or .iv6 file: it is not replaced";
      return false;
    }
  }
  if (code) {
    *error = code.message();
    return false;
  }
  return true;
}

bool xt_geoip_code(std::string_view code, std::string* name) {
  if (code.size() != 2) return false;
  std::string upper;
  for (const char c : code) upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  const bool letters = upper[0] >= 'A' && upper[0] <= 'Z' && upper[1] >= 'A' && upper[1] <= 'Z';
  if (!letters && upper != "A1" && upper != "A2" && upper != "O1") return false;
  *name = std::move(upper);
  return true;
}

bool xt_geoip_list_check(ListOptions*, std::string*) { return true; }

bool xt_geoip_list_write(const ListInput& input, const ListOptions& options,
                         const std::filesystem::path& path, ListSummary* summary,
                         std::string* error) {
  if (input.valued[0].empty() && input.valued[1].empty()) {
    *error = "no chosen range has a country code that names an xt_geoip file (" +
             summary->left_out_why + ")";
    return false;
  }
  if (!xt_geoip_folder_replaceable(path, error)) return false;
  // Each family's ranges are by code number, then address: the run of each
  // code is found by walking both lists together in code order.
  std::vector<std::uint32_t> codes;
  for (int f = 0; f < 2; ++f) {
    for (const ValuedRange& range : input.valued[f]) {
      if (codes.empty() || codes.back() != range.value) codes.push_back(range.value);
    }
  }
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());

  ReplacementFolder folder;
  if (!folder_replacement_begin(path, &folder, error)) return false;
  std::size_t at[2] = {0, 0};
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t code : codes) {
    for (int f = 0; f < 2; ++f) {
      const std::vector<ValuedRange>& ranges = input.valued[f];
      std::size_t& i = at[f];
      bytes.clear();
      for (; i < ranges.size() && ranges[i].value == code; ++i) {
        const std::size_t offset = bytes.size();
        if (f == 0) {
          bytes.resize(offset + kIpv4PairSize);
          store_be32(bytes.data() + offset, static_cast<std::uint32_t>(ranges[i].first));
          store_be32(bytes.data() + offset + 4, static_cast<std::uint32_t>(ranges[i].last));
        } else {
          bytes.resize(offset + kIpv6PairSize);
          store_be128(bytes.data() + offset, ranges[i].first);
          store_be128(bytes.data() + offset + 16, ranges[i].last);
        }
      }
      if (!list_family_chosen(options, f)) continue;
      const OutputPart part{bytes.data(), bytes.size()};
      const std::string name = input.values[code] + (f == 0 ? ".iv4" : ".iv6");
      if (!folder_replacement_add(&folder, name, &part, 1, error)) {
        *error = name + ": " + *error;
        return false;
      }
      ++summary->files;
    }
  }
  return folder_replacement_commit(&folder, error);
}

}  // namespace ipconv
