// Arbitrary bytes as a .datx file. Its prefix table alone is 256 KiB, more
// than a fuzzer's inputs, so the input is laid out into a file: its first
// 4 bytes are the length word, a zero prefix table follows, then the rest
// of the input. Then every range is read and some addresses looked up.
// Nothing may read outside the file or run without end; what reads must
// tile the IPv4 space with well-formed UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "datx/datx_reader.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ipconv;
  const std::size_t word = size < 4 ? size : 4;
  const std::size_t file_size = kDatxIndexStart + (size - word);
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[file_size]());
  std::memcpy(bytes.get(), data, word);
  std::memcpy(bytes.get() + kDatxIndexStart, data + word, size - word);
  IpDatabasePtr db = datx_reader_new(bytes.get(), file_size, FieldChoice{{0, 2}, {1, 4}, " "});
  if (!datx_reader_open(db.get())) return 0;
  IpRecord record{};
  Uint128 next = 0;
  bool ended = false;
  for (std::uint32_t i = 0; datx_reader_get(db.get(), &record, i); ++i) {
    const Uint128 start = record_start(record);
    const Uint128 end = record_end(record);
    if (ended || record.ipv6 || start != next || end < start ||
        !utf8_is_well_formed(record.country) || !utf8_is_well_formed(record.area)) {
      std::abort();
    }
    ended = end == UINT32_MAX;
    next = end + 1;
  }
  if (datx_reader_error(db.get()).empty() && !ended) std::abort();
  for (const std::uint32_t address : {0u, 0x01010101u, 0xFFFFFFFFu}) {
    datx_reader_find(db.get(), &record, address);
  }
  return 0;
}
