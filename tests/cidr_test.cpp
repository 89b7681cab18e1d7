// CIDR blocks of ranges: the cut checked against the fewest blocks found by
// search on 8-bit addresses, the edges of both families, and merging.
// The independent aggregators' check is in lists_test.cpp.
#include "ranges/cidr.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace ipconv {
namespace {

struct Block {
  unsigned start;
  int size;
};

std::vector<Block> cut8(unsigned first, unsigned last) {
  std::vector<Block> blocks;
  cidr_each<std::uint8_t>(static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last),
                          [&](std::uint8_t start, int size) {
                            blocks.push_back({start, size});
                          });
  return blocks;
}

// Every range of an 8-bit address space: the blocks are aligned, follow one
// another from the first address to the last, their number is what
// cidr_block_count says, and no cover has fewer (found by a search over all
// aligned blocks, which knows nothing of the greedy rule).
TEST(CidrCut, EveryEightBitRangeTakesTheFewestBlocks) {
  for (unsigned last = 0; last < 256; ++last) {
    // fewest[a]: the fewest aligned blocks that cover [a, last] exactly.
    std::vector<int> fewest(last + 2, 0);
    for (unsigned a = last + 1; a-- > 0;) {
      int best = 1 << 20;
      for (int size = 0; size <= 8; ++size) {
        const unsigned length = 1u << size;
        if (a % length != 0 || a + length - 1 > last) continue;
        best = std::min(best, 1 + fewest[a + length]);
      }
      fewest[a] = best;
    }
    for (unsigned first = 0; first <= last; ++first) {
      const std::vector<Block> blocks = cut8(first, last);
      unsigned next = first;
      for (const Block& block : blocks) {
        EXPECT_EQ(block.start, next) << first << "-" << last;
        EXPECT_EQ(block.start % (1u << block.size), 0u) << first << "-" << last << " not aligned";
        next = block.start + (1u << block.size);
      }
      EXPECT_EQ(next, last + 1) << first << "-" << last;
      EXPECT_EQ(static_cast<int>(blocks.size()), fewest[first]) << first << "-" << last;
      EXPECT_EQ(cidr_block_count<std::uint8_t>(static_cast<std::uint8_t>(first),
                                               static_cast<std::uint8_t>(last)),
                blocks.size())
          << first << "-" << last;
    }
  }
}

std::vector<std::string> cut_text(Family family, Uint128 first, Uint128 last) {
  std::vector<std::string> lines;
  cidr_each_of(family, first, last, [&](Uint128 start, int prefix) {
    std::string line;
    append_cidr(&line, family, start, prefix);
    lines.push_back(line);
  });
  return lines;
}

// The ends of both spaces, where a block's size or the address after it
// would not fit the address type.
TEST(CidrCut, EdgesOfBothFamilies) {
  constexpr Uint128 kMax = kUint128Max;
  struct Case {
    Family family;
    Uint128 first;
    Uint128 last;
    std::uint64_t blocks;
    const char* first_block;
    const char* last_block;
  } cases[] = {
      {Family::kIpv4, 0, UINT32_MAX, 1, "0.0.0.0/0", "0.0.0.0/0"},
      {Family::kIpv4, 0, 0, 1, "0.0.0.0/32", "0.0.0.0/32"},
      {Family::kIpv4, UINT32_MAX, UINT32_MAX, 1, "255.255.255.255/32", "255.255.255.255/32"},
      {Family::kIpv4, 1, UINT32_MAX, 32, "0.0.0.1/32", "128.0.0.0/1"},
      {Family::kIpv4, 0, UINT32_MAX - 1, 32, "0.0.0.0/1", "255.255.255.254/32"},
      {Family::kIpv4, 0x7FFFFFFF, 0x80000000, 2, "127.255.255.255/32", "128.0.0.0/32"},
      {Family::kIpv6, 0, kMax, 1, "::/0", "::/0"},
      {Family::kIpv6, kMax, kMax, 1, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128",
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128"},
      {Family::kIpv6, 1, kMax, 128, "::1/128", "8000::/1"},
      {Family::kIpv6, 0, kMax - 1, 128, "::/1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/128"},
      {Family::kIpv6, Uint128{0x20010DB8} << 96,
       (Uint128{0x20010DB8} << 96) | ((Uint128{1} << 96) - 1), 1, "2001:db8::/32", "2001:db8::/32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_block);
    const std::vector<std::string> lines = cut_text(c.family, c.first, c.last);
    ASSERT_EQ(lines.size(), c.blocks);
    EXPECT_EQ(lines.front(), c.first_block);
    EXPECT_EQ(lines.back(), c.last_block);
    EXPECT_EQ(cidr_block_count_of(c.family, c.first, c.last), c.blocks);
  }
}

TEST(CidrMerge, OverlappingTouchingAndApartRanges) {
  constexpr Uint128 kMax = kUint128Max;
  struct Case {
    const char* note;
    std::vector<AddressRange> in;
    std::vector<AddressRange> out;
  } cases[] = {
      {"empty", {}, {}},
      {"apart, out of order", {{10, 19}, {0, 5}}, {{0, 5}, {10, 19}}},
      {"touching", {{0, 5}, {6, 9}}, {{0, 9}}},
      {"overlapping", {{0, 6}, {5, 9}}, {{0, 9}}},
      {"contained", {{0, 20}, {5, 9}, {21, 21}}, {{0, 21}}},
      {"the same twice", {{3, 4}, {3, 4}}, {{3, 4}}},
      {"a gap of one address", {{0, 5}, {7, 9}}, {{0, 5}, {7, 9}}},
      {"a long range swallowing later ones",
       {{0, 100}, {10, 20}, {30, 40}, {101, 102}},
       {{0, 102}}},
      {"up to the last address",
       {{kMax - 1, kMax}, {0, 0}, {kMax, kMax}},
       {{0, 0}, {kMax - 1, kMax}}},
      {"the whole space", {{1, kMax}, {0, 0}}, {{0, kMax}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.note);
    cidr_merge(&c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(CidrMerge, AddressCountsUpToTheWholeSpace) {
  bool all = false;
  EXPECT_EQ(cidr_address_count(Family::kIpv4, {{0, 9}, {20, 20}}, &all), 11u);
  EXPECT_FALSE(all);
  EXPECT_EQ(cidr_address_count(Family::kIpv4, {{0, UINT32_MAX}}, &all), Uint128{1} << 32);
  EXPECT_TRUE(all);
  EXPECT_EQ(cidr_address_count(Family::kIpv6, {{0, kUint128Max - 1}}, &all), kUint128Max);
  EXPECT_FALSE(all);
  cidr_address_count(Family::kIpv6, {{0, kUint128Max}}, &all);
  EXPECT_TRUE(all);
}

}  // namespace
}  // namespace ipconv
