// Times making lists, apart from reading any database:
//   ipconv-lists-bench generated ROWS FORMAT OUT
//     ROWS generated ranges over both families (three quarters IPv4), in
//     address order as layered inputs give them, countries in runs of
//     neighbours with about a fifth of them CN; the CN list (both families)
//     written as FORMAT (cidr, ipset, nft, bird, routeros) to OUT.
//   ipconv-lists-bench table CSV OUT
//     a country table of "first,last,CC" rows (xt_geoip_build's input) read
//     and written as an xt_geoip folder OUT.
// Prints the milliseconds of each step and the list's summary.
//   ipconv-lists-bench country-rows DATABASE CSV
//     the ranges of a database of any format, laid out as ipconv-build lays
//     out one input and with the country codes it recovers, written as
//     xt_geoip_build's "first,last,CC" rows (those with a code that names
//     an xt_geoip file), for xt_geoip_build to make from the same ranges
//     the folder ipconv-build -f xt_geoip makes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "address/address.h"
#include "formats/database_file.h"
#include "lists/lists.h"
#include "ranges/layer_map.h"

namespace {

using ipconv::Family;
using ipconv::Uint128;

double ms_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
      .count();
}

struct Range {
  Family family;
  Uint128 first;
  Uint128 last;
  const char* code;
};

std::vector<Range> generated(std::uint64_t rows) {
  static const char* const kCodes[] = {"CN", "US", "JP", "DE", "KR", "GB", "BR", "IN", "FR", "RU"};
  std::mt19937_64 random(1);
  std::vector<Range> ranges;
  ranges.reserve(rows);
  const std::uint64_t rows4 = rows / 4 * 3;
  for (const Family family : {Family::kIpv4, Family::kIpv6}) {
    const std::uint64_t count = family == Family::kIpv4 ? rows4 : rows - rows4;
    const Uint128 max = ipconv::family_max(family);
    // IPv6 ranges in 2000::/4, where the allocations are.
    const Uint128 base = family == Family::kIpv4 ? 0 : Uint128{2} << 124;
    const Uint128 span = family == Family::kIpv4 ? max : (Uint128{1} << 124) - 1;
    Uint128 next = base;
    const char* code = "CN";
    for (std::uint64_t i = 0; i < count; ++i) {
      if (random() % 20 == 0) code = random() % 5 == 0 ? "CN" : kCodes[1 + random() % 9];
      // Lengths from one address to twice the mean of what is left, rarely
      // aligned.
      const Uint128 mean = (base + span - next) / (count - i);
      const Uint128 length = 1 + (mean / 64) * (random() % 128) + random() % 8;
      const bool at_end = i + 1 == count || length > base + span - next;
      const Uint128 last = at_end ? base + span : next + length - 1;
      ranges.push_back({family, next, last, code});
      if (at_end) break;
      next = last + 1;
    }
  }
  return ranges;
}

bool read_table(const char* path, std::vector<Range>* ranges, std::vector<std::string>* codes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  codes->reserve(text.size() / 16);  // the views stay put
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    const std::size_t comma1 = line.find(',');
    const std::size_t comma2 = line.find(',', comma1 + 1);
    if (comma2 == std::string_view::npos) continue;
    ipconv::IpAddress first, last;
    if (!ipconv::parse_ip_address(line.substr(0, comma1), &first) ||
        !ipconv::parse_ip_address(line.substr(comma1 + 1, comma2 - comma1 - 1), &last)) {
      continue;
    }
    codes->emplace_back(line.substr(comma2 + 1));
    ranges->push_back({first.family, first.value, last.value, codes->back().c_str()});
  }
  return true;
}

// An address as xt_geoip_build's table needs it: IPv6 in all eight groups
// (it files a range under IPv6 only when a ':' comes after its first
// character).
std::string table_address(Family family, Uint128 address) {
  if (family == Family::kIpv4) return ipconv::address_text(family, address);
  std::string text;
  for (int shift = 112; shift >= 0; shift -= 16) {
    char group[8];
    std::snprintf(group, sizeof group, "%x", static_cast<unsigned>(address >> shift) & 0xFFFF);
    text += group;
    if (shift > 0) text += ':';
  }
  return text;
}

int country_rows(const char* database, const char* csv) {
  ipconv::DatabaseFile file;
  std::string error;
  if (!ipconv::database_file_open(database, {}, &file, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  ipconv::LayerMap map;
  ipconv::IpRecord record{};
  while (ipconv::database_file_get(&file, &record, &error)) {
    if (ipconv::database_file_covers(&file, record)) {
      ipconv::layer_map_add_record(&map, record, file.encoding);
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  ipconv::layer_map_commit(&map);
  ipconv::layer_map_inputs_done(&map);
  ipconv::IpDatabasePtr view = ipconv::layer_map_database(
      &map, ipconv::TextEncoding::kUtf8, nullptr, {}, ipconv::LocationForm::kFields);
  std::FILE* out = std::fopen(csv, "wb");
  if (out == nullptr) {
    std::perror(csv);
    return 1;
  }
  for (std::uint32_t i = 0; ipconv::ip_database_get(view.get(), &record, i); ++i) {
    std::string code;
    if (record.location == nullptr ||
        !ipconv::xt_geoip_code((*record.location)[ipconv::Field::kCountryCode], &code)) {
      continue;
    }
    const Family family = ipconv::record_family(record);
    const std::string line = table_address(family, ipconv::record_start(record)) + "," +
                             table_address(family, ipconv::record_end(record)) + "," + code + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "country-rows") return country_rows(argv[2], argv[3]);
  if (argc != 5 && argc != 4) {
    std::fprintf(stderr,
                 "usage: ipconv-lists-bench generated ROWS FORMAT OUT\n"
                 "       ipconv-lists-bench table CSV OUT\n");
    return 2;
  }
  const std::string mode = argv[1];
  ipconv::ListOptions options;
  ipconv::Selection selection;
  std::vector<Range> ranges;
  std::vector<std::string> codes;
  const char* out;
  auto begin = std::chrono::steady_clock::now();
  if (mode == "generated" && argc == 5) {
    ranges = generated(std::strtoull(argv[2], nullptr, 10));
    if (!ipconv::list_format_of_name(argv[3], &options.format)) {
      std::fprintf(stderr, "no list format is called %s\n", argv[3]);
      return 2;
    }
    ipconv::SelectionTerm term;
    std::string error;
    ipconv::selection_term_parse("country_code=CN", &term, &error);
    selection.select.push_back(term);
    out = argv[4];
    std::printf("generated %zu ranges: %.1f ms\n", ranges.size(), ms_since(begin));
  } else if (mode == "table" && argc == 4) {
    options.format = ipconv::ListFormat::kXtGeoip;
    codes.reserve(1 << 22);
    if (!read_table(argv[2], &ranges, &codes)) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    out = argv[3];
    std::printf("read %zu ranges: %.1f ms\n", ranges.size(), ms_since(begin));
  } else {
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  ipconv::ListMaker maker;
  std::string error;
  if (!ipconv::list_maker_begin(&maker, options, selection, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  begin = std::chrono::steady_clock::now();
  ipconv::LocationRange range;
  for (const Range& r : ranges) {
    range.family = r.family;
    range.start = r.first;
    range.end = r.last;
    range.location[ipconv::Field::kCountryCode] = r.code;
    ipconv::list_maker_add(&maker, range);
  }
  std::printf("chosen: %.1f ms\n", ms_since(begin));
  begin = std::chrono::steady_clock::now();
  ipconv::ListSummary summary;
  if (!ipconv::list_maker_write(&maker, out, &summary, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("merged, cut and written: %.1f ms\n", ms_since(begin));
  std::printf("the list: %.1f ms; %s\n", ms_since(start),
              ipconv::list_summary_text(maker.options, summary).c_str());
  return 0;
}
