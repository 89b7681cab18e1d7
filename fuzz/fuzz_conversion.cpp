// Arbitrary bytes as a source image through the whole in-memory conversion;
// whenever the source opens, the output must read back as the merged ranges.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_source.h"
#include "output/output_reader.h"
#include "output/output_writer.h"
#include "ranges/range_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSource source(data, size);
  if (!source.open()) return 0;
  ipconv::IpDatabasePtr list = ipconv::build_range_list(source.db.get());
  ipconv::OutputImage output;
  if (!ipconv::output_database_build(list.get(), &output)) return 0;  // past 16 MiB

  const std::vector<std::uint8_t> file = ipconv::output_image_bytes(output);
  // A text that begins with 0x01 or 0x02 reads as a redirect to any reader
  // of the format: such files are unreadable by design, and only have to be
  // read without harm.
  const auto like_redirect = [](const char* t) { return t[0] == 1 || t[0] == 2; };
  bool readable = true;
  ipconv::IpRecord record{};
  for (std::uint32_t i = 0; ipconv::range_list_get(list.get(), &record, i); ++i) {
    readable = readable && !like_redirect(record.country) && !like_redirect(record.area);
  }

  std::vector<ipconv::OutputRange> ranges;
  ipconv::OutputStats stats;
  std::string error;
  const bool read = ipconv::output_read(file.data(), file.size(), &ranges, &stats, &error);
  if (!readable) return 0;
  if (!read) {
    std::fprintf(stderr, "read back: %s\n", error.c_str());
    __builtin_trap();
  }
  if (ranges.size() != list->count) __builtin_trap();
  for (std::uint32_t i = 0; ipconv::range_list_get(list.get(), &record, i); ++i) {
    const ipconv::OutputRange& range = ranges[i];
    if (range.start != record.start || range.end != record.end) __builtin_trap();
    if (range.country != record.country || range.area != record.area) __builtin_trap();
  }
  return 0;
}
