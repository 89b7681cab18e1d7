// Arbitrary bytes as a source image through the whole in-memory conversion;
// whenever the source opens, the output must read back as the merged ranges,
// whatever bytes the texts begin with.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_source.h"
#include "qqwry/qqwry_reader.h"
#include "qqwry/qqwry_writer.h"
#include "ranges/range_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSource source(data, size);
  if (!source.open()) return 0;
  ipconv::IpDatabasePtr list = ipconv::build_range_list(source.db.get());
  ipconv::QqwryImage output;
  if (!ipconv::qqwry_build(list.get(), &output)) return 0;  // past 16 MiB

  const std::vector<std::uint8_t> file = ipconv::qqwry_image_bytes(output);
  std::vector<ipconv::QqwryRange> ranges;
  ipconv::QqwryStats stats;
  std::string error;
  if (!ipconv::qqwry_read(file.data(), file.size(), &ranges, &stats, &error)) {
    std::fprintf(stderr, "read back: %s\n", error.c_str());
    __builtin_trap();
  }
  if (ranges.size() != list->count) __builtin_trap();
  ipconv::IpRecord record{};
  for (std::uint32_t i = 0; ipconv::range_list_get(list.get(), &record, i); ++i) {
    const ipconv::QqwryRange& range = ranges[i];
    if (range.start != record.start || range.end != record.end) __builtin_trap();
    if (range.country != record.country || range.area != record.area) __builtin_trap();
  }
  return 0;
}
