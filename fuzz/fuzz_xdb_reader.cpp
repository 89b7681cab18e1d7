// Arbitrary bytes as an xdb file. The format's vector index alone is
// 512 KiB, more than a fuzzer's inputs, so the input is laid out into a
// file: its first 256 bytes are the header; the vector index is zero but
// for up to 23 cells that the header's unused bytes 20 to 249 name (u16
// cell, u32 first, u32 end each); the rest of the input follows the vector
// index. Then every range is read and some addresses looked up. Nothing may
// read outside the file or run without end; what reads must tile the
// family's space with well-formed UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "platform/codepage.h"
#include "xdb/xdb_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ipconv;
  const std::size_t header = size < kXdbHeaderSize ? size : kXdbHeaderSize;
  const std::size_t file_size = kXdbRegionsStart + (size - header);
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[file_size]());
  std::memcpy(bytes.get(), data, header);
  std::memcpy(bytes.get() + kXdbRegionsStart, data + header, size - header);
  for (std::size_t at = 20; at + 10 <= header && at + 10 <= 250; at += 10) {
    if (load_le(data + at + 2, 8) == 0) continue;  // cells are zero already
    const std::size_t cell = load_le(data + at, 2);
    std::memcpy(bytes.get() + kXdbHeaderSize + 8 * cell, data + at + 2, 8);
  }
  IpDatabasePtr db = xdb_reader_new(bytes.get(), file_size, FieldChoice{{0, 2}, {3}, "-"});
  if (!xdb_reader_open(db.get())) return 0;
  IpRecord record{};
  Uint128 next = 0;
  bool ended = false;
  for (std::uint32_t i = 0; xdb_reader_get(db.get(), &record, i); ++i) {
    const Uint128 start = record_start(record);
    const Uint128 end = record_end(record);
    if (ended || start != next || end < start || !utf8_is_well_formed(record.country) ||
        !utf8_is_well_formed(record.area)) {
      std::abort();
    }
    ended = end == family_max(record_family(record));
    next = end + 1;
  }
  if (xdb_reader_error(db.get()).empty() && !ended) std::abort();
  for (const std::uint32_t address : {0u, 0x01010101u, 0xFFFFFFFFu}) {
    xdb_reader_find(db.get(), &record, address);
  }
  for (const Uint128 address : {Uint128{0}, Uint128{0x20010db8} << 96, kUint128Max}) {
    xdb_reader_find6(db.get(), &record, address);
  }
  return 0;
}
