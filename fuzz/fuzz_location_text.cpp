// Arbitrary bytes (up to 255) through the location text normalisation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "17monipdb/location_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 255) size = 255;
  std::vector<std::uint8_t> raw(data, data + size);
  ipconv::IpRecord record{};
  ipconv::normalize_location_text(raw.data(), raw.size(), &record);
  const std::size_t country = std::strlen(record.country);
  const std::size_t area = std::strlen(record.area);
  // Country and area are made of bytes of the text, which never grows in GBK.
  if (country > size || area > size) __builtin_trap();
  return 0;
}
