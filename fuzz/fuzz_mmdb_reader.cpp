// Arbitrary bytes as a MaxMind DB file: opened, every range of both
// families read with texts from nested paths, and some addresses looked up.
// Nothing may read outside the bytes or run without end, or past the work
// bounds; what reads must tile each family's space, IPv4 first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_bounds.h"
#include "mmdb/mmdb_reader.h"
#include "text/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const WorkBound bound(size);
  // A copy of exactly `size` bytes, so that a read past them is caught.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  if (ipconv::mmdb_image_evidence(bytes.get(), size) == ipconv::MmdbEvidence::kNone) return 0;
  ipconv::MmdbTextChoice choice;
  choice.country_paths = {"country.names.en", "ip", "country"};
  choice.area_paths = {"subdivisions.0.names.en", "area", "array.1"};
  choice.join = " ";
  ipconv::IpDatabasePtr db = ipconv::mmdb_reader_new(bytes.get(), size, choice);
  if (!ipconv::mmdb_reader_open(db.get())) return 0;
  KeyedTexts texts(size);
  ipconv::IpRecord record{};
  ipconv::Uint128 next = 0;
  bool ipv6 = false;
  bool ipv4_done = false;
  bool ended = false;
  for (std::uint32_t i = 0; ipconv::ip_database_get(db.get(), &record, i); ++i) {
    if (record.ipv6 && !ipv6) {
      if (!ipv4_done) std::abort();
      ipv6 = true;
      next = 0;
      ended = false;
    }
    const ipconv::Uint128 start = ipconv::record_start(record);
    const ipconv::Uint128 end = ipconv::record_end(record);
    if (ended || record.ipv6 != ipv6 || start != next || end < start ||
        !ipconv::utf8_is_well_formed(record.country) || !ipconv::utf8_is_well_formed(record.area)) {
      std::abort();
    }
    ended = end == ipconv::family_max(ipconv::record_family(record));
    ipv4_done = ipv4_done || (!ipv6 && ended);
    next = end + 1;
    texts.take(record.text_key, record.country, record.area);
  }
  if (db->error.empty() && (!ipv4_done || (ipv6 && !ended))) {
    std::abort();
  }
  for (const std::uint32_t address : {0u, 0x01010101u, 0x7F000001u, 0xFFFFFFFFu}) {
    ipconv::mmdb_reader_find(db.get(), &record, address);
  }
  for (const ipconv::Uint128 address :
       {ipconv::Uint128{0}, ipconv::Uint128{0x20010db8} << 96, ipconv::kUint128Max}) {
    ipconv::mmdb_reader_find6(db.get(), &record, address);
  }
  return 0;
}
