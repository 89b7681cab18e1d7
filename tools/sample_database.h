// Sample source databases that look like real data, for the demo, the tests
// and the benchmarks. Deterministic for a given entry count and seed.
#pragma once

#include <cstdint>
#include <vector>

namespace ipconv {

// An image of `entries` ranges (1 to 2^24) covering every address, with
// UTF-8 texts of four TAB-separated fields, runs of neighbouring entries
// with the same text, each distinct text stored once, a working first-octet
// index, and the date 20261201 at the start of the last record's area.
std::vector<std::uint8_t> make_sample_database(std::uint32_t entries, std::uint64_t seed);

}  // namespace ipconv
