// Ranges of addresses as CIDR blocks: ranges of one family merged where
// they overlap or touch, and a range cut into the fewest aligned blocks
// that cover exactly it.
//
// The cut is the usual greedy one: from the range's first address, the
// largest block that starts there (as many addresses as the address's
// trailing zero bits allow) and does not pass the range's last address;
// then the same from the address after it. No cover of a range by CIDR
// blocks has fewer blocks, and blocks of different ranges that do not
// touch never join, so a merged list's cut is the fewest blocks of all.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "address/address.h"

namespace ipconv {

// A range of one family's addresses, both ends included; an IPv4 address
// in the low 32 bits.
struct AddressRange {
  Uint128 first = 0;
  Uint128 last = 0;
  bool operator==(const AddressRange&) const = default;
};

// Sorts the ranges by their first address and merges those that overlap
// or touch, in place: what remains is in address order with a gap between
// any two. Sorted input is not sorted again. O(n log n) time, no memory
// beyond the sort's.
void cidr_merge(std::vector<AddressRange>* ranges);

// The addresses `ranges` cover, as a count: `*all` is set when that is the
// family's whole space, 2^32 or 2^128, the second of which `Uint128` cannot
// hold (it then holds 0). `ranges` must be merged.
Uint128 cidr_address_count(Family family, const std::vector<AddressRange>& ranges, bool* all);

// "1.2.3.0/24", "2001:db8::/32".
void append_cidr(std::string* out, Family family, Uint128 first, int prefix);

// The bits of an address: 32 for std::uint32_t, 128 for Uint128.
template <typename Address>
inline constexpr int kCidrBits = sizeof(Address) * 8;

template <typename Address>
inline constexpr Address kCidrLast = static_cast<Address>(~Address{0});

// The number of bits a value needs: 0 for 0.
template <typename Address>
inline int cidr_bit_width(Address value) {
  if constexpr (sizeof(Address) <= 8) {
    return static_cast<int>(std::bit_width(static_cast<std::uint64_t>(value)));
  } else {
    const auto high = static_cast<std::uint64_t>(value >> 64);
    return high != 0 ? 64 + static_cast<int>(std::bit_width(high))
                     : static_cast<int>(std::bit_width(static_cast<std::uint64_t>(value)));
  }
}

// The number of trailing zero bits of a non-zero value.
template <typename Address>
inline int cidr_trailing_zeros(Address value) {
  if constexpr (sizeof(Address) <= 8) {
    return std::countr_zero(static_cast<std::uint64_t>(value));
  } else {
    const auto low = static_cast<std::uint64_t>(value);
    return low != 0 ? std::countr_zero(low)
                    : 64 + std::countr_zero(static_cast<std::uint64_t>(value >> 64));
  }
}

template <typename Address>
inline int cidr_ones(Address value) {
  if constexpr (sizeof(Address) <= 8) {
    return std::popcount(static_cast<std::uint64_t>(value));
  } else {
    return std::popcount(static_cast<std::uint64_t>(value)) +
           std::popcount(static_cast<std::uint64_t>(value >> 64));
  }
}

// Calls `visit(start, size)` for each of the fewest CIDR blocks that cover
// [first, last] exactly, in address order: the block of 2^size addresses
// from `start`, whose prefix is kCidrBits<Address> - size.
template <typename Address, typename Visit>
inline void cidr_each(Address first, Address last, Visit&& visit) {
  constexpr int kBits = kCidrBits<Address>;
  if (first == 0 && last == kCidrLast<Address>) {
    visit(first, kBits);  // the whole space, whose size no Address holds
    return;
  }
  for (;;) {
    const int aligned = first == 0 ? kBits : cidr_trailing_zeros<Address>(first);
    const int fits = cidr_bit_width<Address>(static_cast<Address>(last - first + 1)) - 1;
    const int size = std::min(aligned, fits);
    visit(first, size);
    const Address block_last = first + static_cast<Address>((Address{1} << size) - 1);
    if (block_last == last) return;
    first = block_last + 1;
  }
}

// How many blocks cidr_each visits for [first, last], without visiting
// them. Below the highest bit in which `first` and `last + 1` differ, the
// blocks climb from `first` to the `middle` that bit marks, one per one bit
// of the distance, then step down to `last`, one per one bit of the rest.
template <typename Address>
inline std::uint64_t cidr_block_count(Address first, Address last) {
  if (last == kCidrLast<Address>) {
    return first == 0 ? 1 : static_cast<std::uint64_t>(cidr_ones<Address>(Address{0} - first));
  }
  const Address stop = last + 1;
  const int top = cidr_bit_width<Address>(first ^ stop) - 1;
  const Address middle = stop & ~static_cast<Address>((Address{1} << top) - 1);
  return static_cast<std::uint64_t>(cidr_ones<Address>(middle - first) +
                                    cidr_ones<Address>(stop - middle));
}

// cidr_each over a range of `family`, in the width of its addresses:
// `visit(start, prefix)` with `start` as a Uint128.
template <typename Visit>
inline void cidr_each_of(Family family, Uint128 first, Uint128 last, Visit&& visit) {
  if (family == Family::kIpv4) {
    cidr_each<std::uint32_t>(
        static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last),
        [&](std::uint32_t start, int size) { visit(Uint128{start}, 32 - size); });
  } else {
    cidr_each<Uint128>(first, last, [&](Uint128 start, int size) { visit(start, 128 - size); });
  }
}

inline std::uint64_t cidr_block_count_of(Family family, Uint128 first, Uint128 last) {
  return family == Family::kIpv4
             ? cidr_block_count<std::uint32_t>(static_cast<std::uint32_t>(first),
                                               static_cast<std::uint32_t>(last))
             : cidr_block_count<Uint128>(first, last);
}

}  // namespace ipconv
