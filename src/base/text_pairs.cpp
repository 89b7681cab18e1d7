// Distinct pairs of texts; the design is described in the header.
#include "base/text_pairs.h"

#include <cstring>
#include <stdexcept>

namespace ipconv {
namespace {

// Eight bytes as one word, low byte first.
std::uint64_t word_at(const char* p) {
  std::uint64_t v = 0;
  for (unsigned i = 8; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

std::uint64_t hash_text(std::uint64_t h, std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) h = mix(h, word_at(text.data() + i));
  std::uint64_t tail = 0;
  for (std::size_t k = text.size(); k-- > i;)
    tail = (tail << 8) | static_cast<unsigned char>(text[k]);
  return mix(h, tail ^ (std::uint64_t{text.size()} << 56));
}

std::uint64_t hash_pair(std::string_view first, std::string_view second, std::uint8_t tag) {
  const std::uint64_t h = hash_text(hash_text(tag + 1, first), second);
  return h ^ (h >> 32);
}

constexpr std::uint64_t kIndexMask = 0xFFFFFFFFu;

}  // namespace

std::size_t TextPairs::slot_of(std::uint64_t hash, std::string_view first, std::string_view second,
                               std::uint8_t tag) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t high = hash << 32;
  for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
    const std::uint64_t slot = slots_[s];
    if (slot == 0) return s;
    if ((slot & ~kIndexMask) != high) continue;
    const auto i = static_cast<std::uint32_t>((slot & kIndexMask) - 1);
    if (this->tag(i) == tag && this->first(i) == first && this->second(i) == second) return s;
  }
}

void TextPairs::grow_table() {
  std::vector<std::uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t s = static_cast<std::size_t>(slot >> 32) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = slot;
  }
}

void TextPairs::reserve(std::size_t pairs) {
  entries_.reserve(pairs);
  while (2 * pairs > slots_.size()) grow_table();
}

std::uint32_t TextPairs::find(std::string_view first, std::string_view second,
                              std::uint8_t tag) const {
  if (slots_.empty()) return npos;
  const std::uint64_t slot = slots_[slot_of(hash_pair(first, second, tag), first, second, tag)];
  return slot == 0 ? npos : static_cast<std::uint32_t>((slot & kIndexMask) - 1);
}

std::uint32_t TextPairs::intern(std::string_view first, std::string_view second, std::uint8_t tag) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow_table();
  const std::uint64_t hash = hash_pair(first, second, tag);
  const std::size_t s = slot_of(hash, first, second, tag);
  if (slots_[s] != 0) return static_cast<std::uint32_t>((slots_[s] & kIndexMask) - 1);
  if (entries_.size() >= kIndexMask) throw std::length_error("more than 2^32 - 1 text pairs");
  if (first.size() > kIndexMask || second.size() > kIndexMask) {
    throw std::length_error("a text over 4 GiB");
  }
  const std::size_t offset = arena_.size();
  arena_.resize(offset + first.size() + second.size() + 3);
  char* p = arena_.data() + offset;
  *p++ = static_cast<char>(tag);
  std::memcpy(p, first.data(), first.size());
  p[first.size()] = '\0';
  p += first.size() + 1;
  std::memcpy(p, second.data(), second.size());
  p[second.size()] = '\0';
  const auto index = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back({offset, static_cast<std::uint32_t>(first.size()),
                      static_cast<std::uint32_t>(second.size())});
  slots_[s] = (hash << 32) | (std::uint64_t{index} + 1);
  return index;
}

}  // namespace ipconv
