// Arbitrary bytes as an xdb file, laid out as fuzz_xdb_file says. Then
// every range is read and some addresses looked up. Nothing may read
// outside the file or run without end, or past the work bounds; what reads
// must tile the family's space with well-formed UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_bounds.h"
#include "fuzz_layouts.h"
#include "text/codepage.h"
#include "xdb/xdb_reader.h"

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
  const std::vector<std::uint8_t> file = fuzz_xdb_file(data, size);
  KeyedTexts texts(size);
  IpDatabasePtr db = xdb_reader_new(file.data(), file.size(), region_choice(size));
  if (!xdb_reader_open(db.get())) return 0;
  IpRecord record{};
  Uint128 next = 0;
  bool ended = false;
  for (std::uint32_t i = 0; ip_database_get(db.get(), &record, i); ++i) {
    const Uint128 start = record_start(record);
    const Uint128 end = record_end(record);
    if (ended || start != next || end < start || !utf8_is_well_formed(record.country) ||
        !utf8_is_well_formed(record.area)) {
      std::abort();
    }
    for (std::size_t f = 0; record.location != nullptr && f < kFieldCount; ++f) {
      if (!utf8_is_well_formed(record.location->text[f])) std::abort();
    }
    ended = end == family_max(record_family(record));
    next = end + 1;
    texts.take(record.text_key, record.country, record.area);
  }
  if (db->error.empty() && !ended) std::abort();
  for (const std::uint32_t address : {0u, 0x01010101u, 0xFFFFFFFFu}) {
    xdb_reader_find(db.get(), &record, address);
  }
  for (const Uint128 address : {Uint128{0}, Uint128{0x20010db8} << 96, kUint128Max}) {
    xdb_reader_find6(db.get(), &record, address);
  }
  return 0;
}
