// Distinct pairs of texts, each stored once: the bytes of all pairs in an
// arena of 2 MiB chunks (never moved, never copied as it grows), found
// through an open-addressing table with part of each pair's hash. Adding a pair allocates nothing
// but the arena's and the table's growth; releasing the whole set is a few frees.
//
// A pair is (tag, first, second, extra): the tag tells apart pairs with
// the same bytes that mean different things (texts in different encodings,
// say), and `extra`, empty for most pairs, is a third text that belongs to
// the pair (a location's other fields). Each text is stored followed by a
// NUL, so it can be handed out as a C string; a text holding a NUL reads as
// cut there that way, but compares and hashes whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/large_pages.h"

namespace ipconv {

class TextPairs {
 public:
  // The index of the pair (0, 1, 2, ... in the order pairs were first
  // added), added if new. Throws std::length_error past 2^32 - 1 pairs.
  std::uint32_t intern(std::string_view first, std::string_view second, std::uint8_t tag = 0,
                       std::string_view extra = {});
  // The index of the pair, or npos.
  std::uint32_t find(std::string_view first, std::string_view second, std::uint8_t tag = 0,
                     std::string_view extra = {});
  static constexpr std::uint32_t npos = 0xFFFFFFFFu;

  // The same in steps, for a stream of pairs whose lookups should overlap:
  // a pair's hash; a hint to bring its first slot into the cache; once that
  // is there, a hint to bring the pair it holds; then intern_hashed, which
  // is intern with the hash already known.
  static std::uint64_t hash_of(std::string_view first, std::string_view second,
                               std::uint8_t tag = 0, std::string_view extra = {});
  void prefetch_slot(std::uint64_t hash) const;
  void prefetch_pair(std::uint64_t hash) const;
  std::uint32_t intern_hashed(std::uint64_t hash, std::string_view first, std::string_view second,
                              std::uint8_t tag = 0, std::string_view extra = {});

  std::uint32_t size() const { return static_cast<std::uint32_t>(offsets_.size()); }
  // Room for `pairs` pairs without the table growing.
  void reserve(std::size_t pairs);
  // Frees the table that finds pairs, once no more are looked up; the
  // texts stay. A later find or intern makes it again.
  void release_index();

  // The texts of pair `i`, valid until the next pair is added.
  std::string_view first(std::uint32_t i) const { return first_at(offsets_[i]); }
  std::string_view second(std::uint32_t i) const { return second_at(offsets_[i]); }
  const char* first_c_str(std::uint32_t i) const { return first_at(offsets_[i]).data(); }
  const char* second_c_str(std::uint32_t i) const { return second_at(offsets_[i]).data(); }
  std::uint8_t tag(std::uint32_t i) const { return tag_at(offsets_[i]); }
  std::string_view extra(std::uint32_t i) const { return extra_at(offsets_[i]); }

 private:
  // A pair's record in the arena: u32 index, u32 length of first, u32
  // length of second, u32 length of extra, the tag byte, first, NUL,
  // second, NUL, extra, NUL. A lookup reads one slot and one record,
  // nothing else.
  static constexpr std::size_t kTag = 16;
  std::uint32_t u32_at(std::size_t offset) const;
  // A record lies whole in one chunk, which may span several 2 MiB steps
  // of offsets for a big record.
  static constexpr unsigned kChunkBits = 21;
  static constexpr std::size_t kChunkMask = (std::size_t{1} << kChunkBits) - 1;
  const char* record_at(std::size_t offset) const {
    return chunk_of_[offset >> kChunkBits] + (offset & kChunkMask);
  }
  std::uint8_t tag_at(std::size_t offset) const {
    return static_cast<std::uint8_t>(record_at(offset)[kTag]);
  }
  std::string_view first_at(std::size_t offset) const {
    return {record_at(offset) + kTag + 1, u32_at(offset + 4)};
  }
  std::string_view second_at(std::size_t offset) const {
    return {record_at(offset) + kTag + 2 + u32_at(offset + 4), u32_at(offset + 8)};
  }
  std::string_view extra_at(std::size_t offset) const {
    return {record_at(offset) + kTag + 3 + u32_at(offset + 4) + u32_at(offset + 8),
            u32_at(offset + 12)};
  }
  // Room for a record of `size` bytes; its offset in `*offset`.
  char* allocate(std::size_t size, std::size_t* offset);
  // A slot holds 0 when empty, else the top 24 bits of the pair's hash and
  // its record's offset in the low 40 (the arena starts with a byte no
  // record uses, so no offset is 0).
  std::size_t slot_of(std::uint64_t hash, std::string_view first, std::string_view second,
                      std::uint8_t tag, std::string_view extra) const;
  void grow_table();
  void rebuild_if_released();

  struct ChunkFree {
    std::size_t bytes;
    void operator()(char* chunk) const { LargePageAllocator<char>().deallocate(chunk, bytes); }
  };
  std::vector<std::unique_ptr<char[], ChunkFree>> chunks_;
  std::vector<char*> chunk_of_;       // per 2 MiB of offsets, where they lie
  std::size_t end_ = 0;               // the offset the next record takes
  std::size_t room_ = 0;              // bytes left in the last chunk
  std::vector<std::size_t> offsets_;  // per pair, its record
  LargeVector<std::uint64_t> slots_;  // a power of two in size, at most half full
  int shift_ = 64;                    // the hash's top bits give the first slot to try
};

}  // namespace ipconv
