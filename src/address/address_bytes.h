// IPv6 addresses (128-bit numbers) as 16 bytes, in either byte order, in the
// two tiers of base/bytes.h: unchecked loads and stores for offsets already
// proven inside their buffer, and reads through a ByteReader.
#pragma once

#include <cstdint>

#include "address/address.h"
#include "base/bytes.h"

namespace ipconv {

inline Uint128 load_be128(const std::uint8_t* p) {
  return (Uint128{load_be(p, 8)} << 64) | load_be(p + 8, 8);
}

inline Uint128 load_le128(const std::uint8_t* p) {
  return (Uint128{load_le(p + 8, 8)} << 64) | load_le(p, 8);
}

inline void store_be128(std::uint8_t* p, Uint128 v) {
  store_be(p, static_cast<std::uint64_t>(v >> 64), 8);
  store_be(p + 8, static_cast<std::uint64_t>(v), 8);
}

inline void store_le128(std::uint8_t* p, Uint128 v) {
  store_le(p, static_cast<std::uint64_t>(v), 8);
  store_le(p + 8, static_cast<std::uint64_t>(v >> 64), 8);
}

// 16 bytes from `in`, or 0 (and `in` failed) when fewer are left.
inline Uint128 read_be128(ByteReader* in) {
  const std::uint8_t* p = in->bytes(16);
  return p == nullptr ? 0 : load_be128(p);
}

inline Uint128 read_le128(ByteReader* in) {
  const std::uint8_t* p = in->bytes(16);
  return p == nullptr ? 0 : load_le128(p);
}

}  // namespace ipconv
