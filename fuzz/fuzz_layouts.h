// Files laid out from a fuzzer's input for the formats whose fixed parts
// are larger than its inputs: the input fills what varies, zeros the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "datx/datx_reader.h"
#include "xdb/xdb_reader.h"

// An xdb (its vector index alone is 512 KiB): the input's first 256 bytes
// are the header; the vector index is zero but for up to 23 cells that the
// header's unused bytes 20 to 249 name (u16 cell, u32 first, u32 end each);
// the rest of the input follows the vector index.
inline std::vector<std::uint8_t> fuzz_xdb_file(const std::uint8_t* data, std::size_t size) {
  using namespace ipconv;
  const std::size_t header = size < kXdbHeaderSize ? size : kXdbHeaderSize;
  std::vector<std::uint8_t> file(kXdbRegionsStart + (size - header), 0);
  if (header != 0) std::memcpy(file.data(), data, header);
  if (size != header) std::memcpy(file.data() + kXdbRegionsStart, data + header, size - header);
  for (std::size_t at = 20; at + 10 <= header && at + 10 <= 250; at += 10) {
    if (load_le(data + at + 2, 8) == 0) continue;  // cells are zero already
    const std::size_t cell = load_le(data + at, 2);
    std::memcpy(file.data() + kXdbHeaderSize + 8 * cell, data + at + 2, 8);
  }
  return file;
}

// A .datx (its prefix table alone is 256 KiB): the input's first 4 bytes
// are the length word, a zero prefix table follows, then the rest of the
// input.
inline std::vector<std::uint8_t> fuzz_datx_file(const std::uint8_t* data, std::size_t size) {
  using namespace ipconv;
  const std::size_t word = size < 4 ? size : 4;
  std::vector<std::uint8_t> file(kDatxIndexStart + (size - word), 0);
  if (word != 0) std::memcpy(file.data(), data, word);
  if (size != word) std::memcpy(file.data() + kDatxIndexStart, data + word, size - word);
  return file;
}
