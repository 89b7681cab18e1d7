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

namespace ipconv {

class TextPairs {
 public:
  // The index of the pair (0, 1, 2, ... in the order pairs were first
  // added), added if new. Throws std::length_error past 2^32 - 1 pairs.
  std::uint32_t intern(std::string_view first, std::string_view second, std::uint8_t tag = 0);
  // The index of the pair, or npos.
  std::uint32_t find(std::string_view first, std::string_view second, std::uint8_t tag = 0) const;
  static constexpr std::uint32_t npos = 0xFFFFFFFFu;

  std::uint32_t size() const { return static_cast<std::uint32_t>(entries_.size()); }
  // Room for `pairs` pairs without the table growing.
  void reserve(std::size_t pairs);

  // The texts of pair `i`, valid until the next pair is added.
  std::string_view first(std::uint32_t i) const {
    return {arena_.data() + entries_[i].offset + 1, entries_[i].first_length};
  }
  std::string_view second(std::uint32_t i) const {
    const Entry& e = entries_[i];
    return {arena_.data() + e.offset + 2 + e.first_length, e.second_length};
  }
  const char* first_c_str(std::uint32_t i) const { return arena_.data() + entries_[i].offset + 1; }
  const char* second_c_str(std::uint32_t i) const {
    return arena_.data() + entries_[i].offset + 2 + entries_[i].first_length;
  }
  std::uint8_t tag(std::uint32_t i) const {
    return static_cast<std::uint8_t>(arena_[entries_[i].offset]);
  }

 private:
  struct Entry {
    std::size_t offset;  // of the tag byte, then first, NUL, second, NUL
    std::uint32_t first_length;
    std::uint32_t second_length;
  };
  // A slot holds 0 when empty, else the pair's hash in its top 32 bits and
  // index + 1 in its low 32.
  std::size_t slot_of(std::uint64_t hash, std::string_view first, std::string_view second,
                      std::uint8_t tag) const;
  void grow_table();

  std::vector<char> arena_;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;  // a power of two in size, at most half full
};

}  // namespace ipconv
