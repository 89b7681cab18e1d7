// Arbitrary bytes as a source image: opening, every record, and lookups
// must stay inside the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "database/source_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > UINT32_MAX) return 0;
  // A copy of exactly `size` bytes, so reads past the end are caught.
  std::vector<std::uint8_t> image(data, data + size);
  ipconv::IpDatabasePtr db =
      ipconv::ip_database_new(image.empty() ? nullptr : image.data(),
                              static_cast<std::uint32_t>(size), &ipconv::source_ops);
  if (!ipconv::source_open(db.get())) return 0;
  ipconv::IpRecord record{};
  std::uint32_t previous_end = 0;
  for (std::uint32_t i = 0; ipconv::source_get(db.get(), &record, i); ++i) {
    if (i > 0 && record.start != previous_end + 1) __builtin_trap();
    previous_end = record.end;
    if (std::strlen(record.country) > 255 || std::strlen(record.area) > 255) __builtin_trap();
  }
  for (std::uint32_t address : {0u, 0x01020304u, 0x7FFFFFFFu, 0xC0A80001u, 0xFFFFFFFFu}) {
    ipconv::source_find(db.get(), &record, address);
  }
  return 0;
}
