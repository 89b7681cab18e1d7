// Arbitrary bytes as a source image: opening, every record, and lookups
// must stay inside the image and within the work bound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_bounds.h"
#include "fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const WorkBound bound(size);
  FuzzSource source(data, size);
  if (!source.open()) return 0;
  ipconv::IpDatabase* db = source.db.get();
  ipconv::IpRecord record{};
  std::uint32_t previous_end = 0;
  for (std::uint32_t i = 0; ipconv::source_get(db, &record, i); ++i) {
    if (i > 0 && record.start != previous_end + 1) __builtin_trap();
    previous_end = record.end;
    if (std::strlen(record.country) > 255 || std::strlen(record.area) > 255) __builtin_trap();
  }
  for (std::uint32_t address : {0u, 0x01020304u, 0x7FFFFFFFu, 0xC0A80001u, 0xFFFFFFFFu}) {
    ipconv::source_find(db, &record, address);
  }
  return 0;
}
