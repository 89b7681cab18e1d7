// Arbitrary bytes as an ipv6wry.db file: opened, every range read, and some
// addresses looked up. Nothing may read outside the bytes or run without
// end, or past the work bounds (the reader's own count of its steps among
// them); what reads must tile its family's space from its first entry on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_bounds.h"
#include "ipv6wry/ipv6wry_reader.h"
#include "text/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const WorkBound bound(size);
  // A copy of exactly `size` bytes, so that a read past them is caught.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  ipconv::IpDatabasePtr db = ipconv::ipv6wry_reader_new(bytes.get(), size);
  if (!ipconv::ipv6wry_reader_open(db.get())) return 0;
  KeyedTexts texts(size);
  ipconv::IpRecord record{};
  ipconv::Uint128 next = 0;
  bool ended = false;
  for (std::uint32_t i = 0; ipconv::ip_database_get(db.get(), &record, i); ++i) {
    const ipconv::Uint128 start = ipconv::record_start(record);
    const ipconv::Uint128 end = ipconv::record_end(record);
    if (ended || start != next || end < start || !ipconv::utf8_is_well_formed(record.country) ||
        !ipconv::utf8_is_well_formed(record.area)) {
      std::abort();
    }
    ended = end == ipconv::family_max(ipconv::record_family(record));
    next = end + 1;
    texts.take(record.text_key, record.country, record.area);
  }
  if (db->error.empty() && !ended) std::abort();
  for (const std::uint32_t address : {0u, 0x01010101u, 0xFFFFFFFFu}) {
    ipconv::ipv6wry_reader_find(db.get(), &record, address);
  }
  for (const ipconv::Uint128 address :
       {ipconv::Uint128{0}, ipconv::Uint128{0x20010db8} << 96, ipconv::kUint128Max}) {
    ipconv::ipv6wry_reader_find6(db.get(), &record, address);
  }
  if (ipconv::ipv6wry_reader_steps(db.get()) >
      ipconv::kIpv6wryStepsPerByte * size + ipconv::kIpv6wryStepsBase) {
    std::abort();
  }
  return 0;
}
