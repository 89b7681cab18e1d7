// Arbitrary bytes as a .datx file, laid out as fuzz_datx_file says. Then
// every range is read and some addresses looked up. Nothing may read
// outside the file or run without end, or past the work bounds; what reads
// must tile the IPv4 space with well-formed UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "datx/datx_reader.h"
#include "fuzz_bounds.h"
#include "fuzz_layouts.h"
#include "text/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ipconv;
  const WorkBound bound(size);
  const std::vector<std::uint8_t> file = fuzz_datx_file(data, size);
  KeyedTexts texts(size);
  IpDatabasePtr db = datx_reader_new(file.data(), file.size(), FieldChoice{{0, 2}, {1, 4}, " "});
  if (!datx_reader_open(db.get())) return 0;
  IpRecord record{};
  Uint128 next = 0;
  bool ended = false;
  for (std::uint32_t i = 0; ip_database_get(db.get(), &record, i); ++i) {
    const Uint128 start = record_start(record);
    const Uint128 end = record_end(record);
    if (ended || record.ipv6 || start != next || end < start ||
        !utf8_is_well_formed(record.country) || !utf8_is_well_formed(record.area)) {
      std::abort();
    }
    ended = end == UINT32_MAX;
    next = end + 1;
    texts.take(record.text_key, record.country, record.area);
  }
  if (db->error.empty() && !ended) std::abort();
  for (const std::uint32_t address : {0u, 0x01010101u, 0xFFFFFFFFu}) {
    datx_reader_find(db.get(), &record, address);
  }
  return 0;
}
