// Distinct pairs of texts, each stored once: the bytes of all pairs in one
// arena, found through an open-addressing table of indices with their
// hashes beside them. Adding a pair allocates nothing but the arena's and
// the table's growth; releasing the whole set is a few frees.
//
// A pair is (tag, first, second): the tag tells apart pairs with the same
// bytes that mean different things (texts in different encodings, say).
// Each text is stored followed by a NUL, so it can be handed out as a C
// string; a text holding a NUL reads as cut there that way, but compares
// and hashes whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/large_pages.h"

namespace ipconv {

class TextPairs {
 public:
  // The index of the pair (0, 1, 2, ... in the order pairs were first
  // added), added if new. Throws std::length_error past 2^32 - 1 pairs.
  std::uint32_t intern(std::string_view first, std::string_view second, std::uint8_t tag = 0);
  // The index of the pair, or npos.
  std::uint32_t find(std::string_view first, std::string_view second, std::uint8_t tag = 0) const;
  static constexpr std::uint32_t npos = 0xFFFFFFFFu;

  std::uint32_t size() const { return static_cast<std::uint32_t>(offsets_.size()); }
  // Room for `pairs` pairs without the table growing.
  void reserve(std::size_t pairs);

  // The texts of pair `i`, valid until the next pair is added.
  std::string_view first(std::uint32_t i) const { return first_at(offsets_[i]); }
  std::string_view second(std::uint32_t i) const { return second_at(offsets_[i]); }
  const char* first_c_str(std::uint32_t i) const { return first_at(offsets_[i]).data(); }
  const char* second_c_str(std::uint32_t i) const { return second_at(offsets_[i]).data(); }
  std::uint8_t tag(std::uint32_t i) const { return tag_at(offsets_[i]); }

 private:
  // A pair's record in the arena: u32 index, u32 length of first, u32
  // length of second, the tag byte, first, NUL, second, NUL. A lookup reads
  // one slot and one record, nothing else.
  static constexpr std::size_t kTag = 12;
  std::uint32_t u32_at(std::size_t offset) const;
  std::uint8_t tag_at(std::size_t offset) const {
    return static_cast<std::uint8_t>(arena_[offset + kTag]);
  }
  std::string_view first_at(std::size_t offset) const {
    return {arena_.data() + offset + kTag + 1, u32_at(offset + 4)};
  }
  std::string_view second_at(std::size_t offset) const {
    return {arena_.data() + offset + kTag + 2 + u32_at(offset + 4), u32_at(offset + 8)};
  }
  // A slot holds 0 when empty, else the top 24 bits of the pair's hash and
  // its record's offset in the low 40 (the arena starts with a byte no
  // record uses, so no offset is 0).
  std::size_t slot_of(std::uint64_t hash, std::string_view first, std::string_view second,
                      std::uint8_t tag) const;
  void grow_table();

  LargeVector<char> arena_;
  std::vector<std::size_t> offsets_;  // per pair, its record
  LargeVector<std::uint64_t> slots_;  // a power of two in size, at most half full
  int shift_ = 64;                    // the hash's top bits give the first slot to try
};

}  // namespace ipconv
