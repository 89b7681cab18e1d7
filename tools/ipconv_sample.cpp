// ipconv-sample: writes a sample source database. A tool of the build tree
// for tests, benchmarks and the demo; no package ships it.
//   ipconv-sample FILE [ENTRIES [SEED]]
#include <cstdio>
#include <string>

#include "sample_database.h"
#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
  CLI::App app("Writes a realistic sample source database (the 17monipdb.dat format).",
               "ipconv-sample");
  std::string path;
  std::uint32_t entries = 100000;
  unsigned long long seed = 1;
  app.add_option("FILE", path, "the file to write")->required();
  app.add_option("ENTRIES", entries, "number of entries")
      ->check(CLI::Range(std::uint32_t{1}, std::uint32_t{1} << 24))
      ->capture_default_str();
  app.add_option("SEED", seed, "seed of the generator")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "ipconv-sample: %s\nRun 'ipconv-sample --help' for the usage.\n",
                 e.what());
    return 2;
  }
  const auto image = ipconv::make_sample_database(entries, seed);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  const bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (std::fclose(out) != 0 || !ok) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf("ipconv-sample: wrote %u entries, %zu bytes to %s\n", entries, image.size(),
              path.c_str());
  return 0;
}
