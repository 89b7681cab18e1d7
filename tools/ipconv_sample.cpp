// ipconv-sample: writes a sample source database.
//   ipconv-sample FILE [ENTRIES [SEED]]
#include <cstdio>
#include <cstdlib>

#include "sample_database.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: ipconv-sample FILE [ENTRIES [SEED]]\n");
    return 2;
  }
  const unsigned long entries = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  const unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  if (entries == 0 || entries > (1ul << 24)) {
    std::fprintf(stderr, "ipconv-sample: ENTRIES must be 1 to 16777216\n");
    return 2;
  }
  const auto image = ipconv::make_sample_database(static_cast<std::uint32_t>(entries), seed);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("ipconv-sample: wrote %lu entries, %zu bytes to %s\n", entries, image.size(),
              argv[1]);
  return 0;
}
