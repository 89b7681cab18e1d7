// Writes a generated CZDB file for the benchmarks, with the tests' key in
// KEY_FILE: RANGES ranges of one family (4 or 6) that follow one another
// with a gap now and then, shaped as the public files are: one joined geo
// column of a few thousand places ("中国–省3–市17–区2"), and a text after it
// of a few hundred carriers and owners.
//   ipconv-czdb-table FAMILY RANGES SEED FILE KEY_FILE
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../tests/czdb_test_writer.h"
#include "address/address.h"

namespace {

bool write_file(const char* path, const void* data, std::size_t size) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  using ipconv::Uint128;
  if (argc != 6 || (std::string(argv[1]) != "4" && std::string(argv[1]) != "6")) {
    std::fprintf(stderr, "usage: ipconv-czdb-table 4|6 RANGES SEED FILE KEY_FILE\n");
    return 2;
  }
  const bool v4 = std::string(argv[1]) == "4";
  const std::uint64_t ranges = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
  if (ranges == 0) return 2;

  std::vector<std::string> places;
  for (int p = 0; p < 3000; ++p) {
    const int country = p % 50;
    places.push_back(country == 0 ? "中国–省" + std::to_string(p % 34) + "–市" +
                                        std::to_string(p % 97) + "–区" + std::to_string(p % 13)
                                  : "国家" + std::to_string(country));
  }
  const std::vector<std::string> carriers = {"电信", "联通", "移动", "教育网", "广电网", ""};
  std::vector<std::string> texts = carriers;
  for (int t = 0; t < 300; ++t) texts.push_back("某某科技有限公司" + std::to_string(t));

  ipconv::test::CzdbLayout layout;
  layout.family = v4 ? ipconv::Family::kIpv4 : ipconv::Family::kIpv6;
  layout.blocks_per_page = 100;
  layout.rows.reserve(ranges);
  // IPv4: the whole space cut in even steps; IPv6: 2000::/4 in /48 blocks.
  const unsigned shift = v4 ? 0 : 80;
  const Uint128 first = v4 ? 0 : Uint128{0x2000} << 112;
  const Uint128 units = v4 ? Uint128{1} << 32 : Uint128{1} << 44;
  const Uint128 step = units / ranges;
  for (std::uint64_t i = 0; i < ranges; ++i) {
    // Every 20th range leaves a gap after it.
    const Uint128 start = first + ((step * i) << shift);
    const Uint128 length = i % 20 == 19 ? step / 2 + 1 : step;
    const Uint128 end = i + 1 == ranges && v4 ? Uint128{UINT32_MAX}
                                              : start + (length << shift) - 1;
    // Most places name a carrier, some an owner; a few ranges have no data.
    const std::string& text =
        random() % 4 == 0 ? texts[random() % texts.size()] : carriers[random() % 5];
    ipconv::test::CzdbRow row{start, end, {places[random() % places.size()]}, text};
    row.no_data = random() % 200 == 0;
    layout.rows.push_back(std::move(row));
  }
  const std::vector<std::uint8_t> bytes = ipconv::test::czdb_test_file(layout).bytes;
  const std::string& key = ipconv::test::kCzdbTestKey;
  if (!write_file(argv[4], bytes.data(), bytes.size()) ||
      !write_file(argv[5], key.data(), key.size())) {
    std::fprintf(stderr, "ipconv-czdb-table: could not write %s or %s\n", argv[4], argv[5]);
    return 1;
  }
  return 0;
}
