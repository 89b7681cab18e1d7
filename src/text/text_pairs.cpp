// Distinct pairs of texts; the design is described in the header.
#include "text/text_pairs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "base/bytes.h"

namespace ipconv {
namespace {

// The bytes of a text, as the byte helpers take them.
const std::uint8_t* bytes_of(const char* p) { return reinterpret_cast<const std::uint8_t*>(p); }

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

std::uint64_t hash_text(std::uint64_t h, std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) h = mix(h, load_le(bytes_of(text.data() + i), 8));
  const std::uint64_t tail =
      load_le(bytes_of(text.data() + i), static_cast<unsigned>(text.size() - i));
  return mix(h, tail ^ (std::uint64_t{text.size()} << 56));
}

std::uint64_t hash_pair(std::string_view first, std::string_view second, std::uint8_t tag,
                        std::string_view extra) {
  std::uint64_t h = hash_text(hash_text(tag + 1, first), second);
  if (!extra.empty()) h = hash_text(h, extra);
  return h * 0xD6E8FEB86659FD93ull;  // the top bits pick the slot
}

constexpr std::uint64_t kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::uint64_t kMaxPairs = 0xFFFFFFFFu;

}  // namespace

std::uint32_t TextPairs::u32_at(std::size_t offset) const {
  // The fields of a record lie in its chunk, after its offset.
  return load_le32(bytes_of(chunk_of_[offset >> kChunkBits] + (offset & kChunkMask)));
}

char* TextPairs::allocate(std::size_t size, std::size_t* offset) {
  if (size > room_) {
    // A new chunk at the next 2 MiB step, big enough for the record (and
    // for the byte the first chunk leaves unused, so no offset is 0).
    const std::size_t step = std::size_t{1} << kChunkBits;
    if (size > kOffsetMask - step) throw std::length_error("text pairs over 1 TiB");
    const std::size_t bytes = (size + 1 + kChunkMask) & ~kChunkMask;
    const std::size_t boundary = chunk_of_.size() << kChunkBits;
    if (boundary > kOffsetMask - bytes) throw std::length_error("text pairs over 1 TiB");
    std::unique_ptr<char[], ChunkFree> chunk(LargePageAllocator<char>().allocate(bytes),
                                             ChunkFree{bytes});
    chunk_of_.reserve(chunk_of_.size() + bytes / step);
    chunks_.reserve(chunks_.size() + 1);
    for (std::size_t at = 0; at < bytes; at += step) chunk_of_.push_back(chunk.get() + at);
    chunks_.push_back(std::move(chunk));
    end_ = boundary;
    room_ = bytes;
    if (end_ == 0) {
      end_ = 1;
      room_ -= 1;
    }
  }
  *offset = end_;
  end_ += size;
  room_ -= size;
  return chunk_of_[*offset >> kChunkBits] + (*offset & kChunkMask);
}

std::size_t TextPairs::slot_of(std::uint64_t hash, std::string_view first, std::string_view second,
                               std::uint8_t tag, std::string_view extra) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t high = hash & ~kOffsetMask;
  for (std::size_t s = static_cast<std::size_t>(hash >> shift_);; s = (s + 1) & mask) {
    const std::uint64_t slot = slots_[s];
    if (slot == 0) return s;
    if ((slot & ~kOffsetMask) != high) continue;
    const std::size_t offset = slot & kOffsetMask;
    if (tag_at(offset) == tag && first_at(offset) == first && second_at(offset) == second &&
        extra_at(offset) == extra) {
      return s;
    }
  }
}

void TextPairs::grow_table() {
  LargeVector<std::uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
  shift_ = 64 - std::countr_zero(slots_.size());
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    // The slot keeps the hash's top 24 bits, which hold the first slot's
    // index while the table has at most 2^24 slots; past that the rest of
    // the index comes from the hash recomputed from the record.
    std::uint64_t hash = slot & ~kOffsetMask;
    if (64 - shift_ > 64 - static_cast<int>(kOffsetBits)) {
      const std::size_t offset = slot & kOffsetMask;
      hash = hash_pair(first_at(offset), second_at(offset), tag_at(offset), extra_at(offset));
    }
    std::size_t s = static_cast<std::size_t>(hash >> shift_);
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = slot;
  }
}

void TextPairs::reserve(std::size_t pairs) {
  offsets_.reserve(pairs);
  while (2 * pairs > slots_.size()) grow_table();
}

void TextPairs::release_index() { LargeVector<std::uint64_t>().swap(slots_); }

void TextPairs::rebuild_if_released() {
  if (!slots_.empty() || offsets_.empty()) return;
  reserve(offsets_.size() + 1);
  const std::size_t mask = slots_.size() - 1;
  for (const std::size_t offset : offsets_) {
    const std::uint64_t hash =
        hash_pair(first_at(offset), second_at(offset), tag_at(offset), extra_at(offset));
    std::size_t s = static_cast<std::size_t>(hash >> shift_);
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = (hash & ~kOffsetMask) | offset;
  }
}

std::uint32_t TextPairs::find(std::string_view first, std::string_view second, std::uint8_t tag,
                              std::string_view extra) {
  rebuild_if_released();
  if (slots_.empty()) return npos;
  const std::uint64_t slot =
      slots_[slot_of(hash_pair(first, second, tag, extra), first, second, tag, extra)];
  return slot == 0 ? npos : u32_at(slot & kOffsetMask);
}

std::uint64_t TextPairs::hash_of(std::string_view first, std::string_view second, std::uint8_t tag,
                                 std::string_view extra) {
  return hash_pair(first, second, tag, extra);
}

void TextPairs::prefetch_slot(std::uint64_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[static_cast<std::size_t>(hash >> shift_)]);
}

void TextPairs::prefetch_pair(std::uint64_t hash) const {
  if (slots_.empty()) return;
  const std::uint64_t slot = slots_[static_cast<std::size_t>(hash >> shift_)];
  if (slot != 0 && (slot & ~kOffsetMask) == (hash & ~kOffsetMask)) {
    __builtin_prefetch(record_at(slot & kOffsetMask));
  }
}

std::uint32_t TextPairs::intern(std::string_view first, std::string_view second, std::uint8_t tag,
                                std::string_view extra) {
  return intern_hashed(hash_pair(first, second, tag, extra), first, second, tag, extra);
}

std::uint32_t TextPairs::intern_hashed(std::uint64_t hash, std::string_view first,
                                       std::string_view second, std::uint8_t tag,
                                       std::string_view extra) {
  rebuild_if_released();
  if (2 * (offsets_.size() + 1) > slots_.size()) grow_table();
  const std::size_t s = slot_of(hash, first, second, tag, extra);
  if (slots_[s] != 0) return u32_at(slots_[s] & kOffsetMask);
  if (offsets_.size() >= kMaxPairs) throw std::length_error("more than 2^32 - 1 text pairs");
  if (first.size() > kMaxPairs || second.size() > kMaxPairs || extra.size() > kMaxPairs) {
    throw std::length_error("a text over 4 GiB");
  }
  std::size_t offset;
  char* p = allocate(kTag + 4 + first.size() + second.size() + extra.size(), &offset);
  const auto index = static_cast<std::uint32_t>(offsets_.size());
  auto* fields = reinterpret_cast<std::uint8_t*>(p);
  store_le32(fields, index);
  store_le32(fields + 4, static_cast<std::uint32_t>(first.size()));
  store_le32(fields + 8, static_cast<std::uint32_t>(second.size()));
  store_le32(fields + 12, static_cast<std::uint32_t>(extra.size()));
  p += kTag;
  *p++ = static_cast<char>(tag);
  std::copy(first.begin(), first.end(), p);
  p[first.size()] = '\0';
  p += first.size() + 1;
  std::copy(second.begin(), second.end(), p);
  p[second.size()] = '\0';
  p += second.size() + 1;
  std::copy(extra.begin(), extra.end(), p);
  p[extra.size()] = '\0';
  offsets_.push_back(offset);
  slots_[s] = (hash & ~kOffsetMask) | offset;
  return index;
}

}  // namespace ipconv
