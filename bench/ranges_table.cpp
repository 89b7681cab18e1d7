// Writes a generated CSV table for the benchmarks: IPV4_ROWS IPv4 ranges,
// then IPV6_ROWS IPv6 ranges, in address order with gaps, whose bounds are
// not those of one CIDR block, with a few hundred distinct locations.
//   ipconv-ranges-table IPV4_ROWS IPV6_ROWS SEED > table.csv
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "address/address.h"

int main(int argc, char** argv) {
  using ipconv::Uint128;
  if (argc != 4) {
    std::fprintf(stderr, "usage: ipconv-ranges-table IPV4_ROWS IPV6_ROWS SEED\n");
    return 2;
  }
  const std::uint64_t rows4 = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t rows6 = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
  std::string out = "start,end,country,area\n";
  const auto row = [&](ipconv::Family family, Uint128 start, Uint128 end) {
    ipconv::append_address(&out, family, start);
    out += ',';
    ipconv::append_address(&out, family, end);
    const unsigned location = static_cast<unsigned>(random() % 400);
    out += ",C" + std::to_string(location % 60) + ",A" + std::to_string(location) + "\n";
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  };
  // IPv4: the space cut in even steps, each a range and a gap.
  if (rows4 != 0) {
    const std::uint64_t step = (std::uint64_t{1} << 32) / rows4;
    for (std::uint64_t i = 0; i < rows4; ++i) {
      const std::uint64_t start = i * step + random() % (step / 4 + 1);
      const std::uint64_t end = start + step / 4 + random() % (step / 2 + 1);
      row(ipconv::Family::kIpv4, start, end);
    }
  }
  // IPv6: global unicast, 2000::/3 less 2001::/16 and 2002::/16, in even
  // steps, as allocations are: each range a run of 1 to 100 blocks of one
  // size from /32 to /64, so its bounds are not those of one CIDR block.
  if (rows6 != 0) {
    const Uint128 first = Uint128{0x2003} << 112;
    const Uint128 step = ((Uint128{0x4000} << 112) - first) / rows6;
    for (std::uint64_t i = 0; i < rows6; ++i) {
      const Uint128 base = first + step * i;
      int block_bits = 64 + static_cast<int>(random() % 33);  // a /64 to a /32
      while (block_bits > 64 && (Uint128{1} << block_bits) * 100 > step / 2) --block_bits;
      const Uint128 block = Uint128{1} << block_bits;
      const Uint128 start = (base + block - 1) / block * block;
      const Uint128 blocks = 1 + random() % 100;
      row(ipconv::Family::kIpv6, start, start + blocks * block - 1);
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
