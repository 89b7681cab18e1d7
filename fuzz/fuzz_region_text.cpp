// Arbitrary bytes as ip2region's source text: probed, then every line read.
// Nothing may read outside the bytes or work past the work bound; every
// range read has its start at or before its end and well-formed UTF-8
// texts, and a bad line stops the walk with its number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_bounds.h"
#include "region_text/region_text.h"
#include "text/codepage.h"

namespace {

// By the file's layout, by hand, and with fields by number, in turn.
ipconv::RegionChoice region_choice(std::size_t size) {
  ipconv::RegionChoice choice;
  if (size % 3 == 1) {
    choice.by_hand = true;
    choice.texts = {{0, 2}, {3}, "-"};
  } else if (size % 3 == 2) {
    choice.given[ipconv::field_index(ipconv::Field::kCity)] = 2;
    choice.given[ipconv::field_index(ipconv::Field::kOwner)] = 6;
  }
  return choice;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ipconv;
  const WorkBound bound(size);
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  region_text_matches(std::string_view(reinterpret_cast<const char*>(bytes.get()), size),
                      size % 2 == 0);
  IpDatabasePtr db = region_text_new(bytes.get(), size, region_choice(size));
  if (!region_text_open(db.get())) return 0;
  IpRecord record{};
  for (std::uint32_t i = 0; region_text_get(db.get(), &record, i); ++i) {
    if (record_end(record) < record_start(record) || !utf8_is_well_formed(record.country) ||
        !utf8_is_well_formed(record.area)) {
      std::abort();
    }
    for (std::size_t f = 0; record.location != nullptr && f < kFieldCount; ++f) {
      if (!utf8_is_well_formed(record.location->text[f])) std::abort();
    }
  }
  if (!db->error.empty() && db->error_place.empty() &&
      db->error != "no ranges") {
    std::abort();
  }
  return 0;
}
