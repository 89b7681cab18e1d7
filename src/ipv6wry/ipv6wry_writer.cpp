// Writer of ipv6wry.db files; what it writes is told in the header.
#include "ipv6wry/ipv6wry_writer.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/bytes.h"
#include "platform/platform.h"

namespace ipconv {
namespace {

struct Entry {
  std::uint64_t block;  // the top 64 bits of its first address
  std::uint32_t location;
};

struct Texts {
  const char* country;
  const char* area;
};

// Appends a field: nothing but its NUL when empty, a redirect to a first
// copy where that is shorter, else the text (its leading mode byte masked).
void append_field(std::vector<std::uint8_t>* out, std::string_view text, unsigned offset_length,
                  std::unordered_map<std::string_view, std::uint64_t>* first_copies) {
  if (!text.empty()) {
    const auto seen = first_copies->find(text);
    if (seen != first_copies->end() && 1 + offset_length < text.size() + 1) {
      out->push_back(0x02);
      const std::size_t at = out->size();
      out->resize(at + offset_length);
      store_le(out->data() + at, seen->second, offset_length);
      return;
    }
    if (seen == first_copies->end()) first_copies->emplace(text, out->size());
    const std::size_t at = out->size();
    out->insert(out->end(), text.begin(), text.end());
    if ((*out)[at] == 0x01 || (*out)[at] == 0x02) (*out)[at] = '?';
  }
  out->push_back(0);
}

}  // namespace

bool ipv6wry_build(IpDatabase* ranges, std::vector<std::uint8_t>* image, Ipv6wryWritten* written,
                   std::string* error) {
  // The entries: a /64 at each range start that is one, and at the first
  // /64 that starts inside a range; neighbours of one location are one.
  std::vector<Entry> entries;
  std::vector<Texts> locations;
  std::unordered_map<TextPointers, std::uint32_t, TextPointersHash> location_of;
  Uint128 next = 0;
  bool done = false;
  constexpr Uint128 kLow = (Uint128{1} << 64) - 1;
  IpRecord record{};
  for (std::uint32_t i = 0; ip_database_get(ranges, &record, i); ++i) {
    if (!record.ipv6) continue;
    if (done || record.start6 != next || record.end6 < record.start6) {
      *error = "ranges that do not follow one another";
      return false;
    }
    done = record.end6 == kUint128Max;
    next = record.end6 + 1;
    const auto [found, added] = location_of.emplace(std::make_pair(record.country, record.area),
                                                    static_cast<std::uint32_t>(locations.size()));
    if (added) locations.push_back({record.country, record.area});
    const std::uint32_t location = found->second;
    const auto push = [&](std::uint64_t block) {
      if (entries.empty() || entries.back().location != location) {
        entries.push_back({block, location});
      }
    };
    const auto block = static_cast<std::uint64_t>(record.start6 >> 64);
    if ((record.start6 & kLow) == 0) {
      push(block);
      continue;
    }
    // Inside a /64 that an earlier range began: its part there moves.
    const Uint128 block_last = record.start6 | kLow;
    const Uint128 inside_last = record.end6 < block_last ? record.end6 : block_last;
    if (entries.back().location != location) written->moved += inside_last - record.start6 + 1;
    if (record.end6 > block_last) push(block + 1);
  }
  if (entries.empty()) {
    *error = "no IPv6 range to write: an ipv6wry.db holds IPv6 alone";
    return false;
  }
  if (!done) {
    *error = "ranges that do not reach the last IPv6 address";
    return false;
  }

  // The records, with the shortest offset length whose offsets stay below
  // its top bit.
  std::vector<std::uint8_t> records;
  std::vector<std::uint64_t> record_at(locations.size());
  unsigned offset_length = 2;
  for (;; ++offset_length) {
    if (offset_length > 8) {
      *error = "a file too large for 8-byte offsets";
      return false;
    }
    records.assign(kIpv6wryWrittenHeaderSize, 0);
    std::unordered_map<std::string_view, std::uint64_t> first_copies;
    for (std::size_t i = 0; i < locations.size(); ++i) {
      record_at[i] = records.size();
      append_field(&records, locations[i].country, offset_length, &first_copies);
      append_field(&records, locations[i].area, offset_length, &first_copies);
    }
    if (offset_length == 8 || records.size() <= std::uint64_t{1} << (8 * offset_length - 1)) break;
  }

  const std::uint64_t index_offset = records.size();
  const std::uint64_t entry_size = 8 + offset_length;
  *image = std::move(records);
  image->resize(index_offset + entries.size() * entry_size);
  std::uint8_t* p = image->data() + index_offset;
  for (const Entry& e : entries) {
    store_le(p, e.block, 8);
    store_le(p + 8, record_at[e.location], offset_length);
    p += entry_size;
  }
  std::uint8_t* h = image->data();
  std::memcpy(h, "IPDB", 4);
  store_le(h + 4, 2, 2);  // version
  h[6] = static_cast<std::uint8_t>(offset_length);
  h[7] = 8;  // address length
  store_le(h + 8, entries.size(), 8);
  store_le(h + 16, index_offset, 8);
  h[24] = 2;  // text fields
  written->entries = entries.size();
  written->offset_length = offset_length;
  return true;
}

bool ipv6wry_write(IpDatabase* ranges, const std::filesystem::path& path, Ipv6wryWritten* written,
                   std::string* error) {
  std::vector<std::uint8_t> image;
  if (!ipv6wry_build(ranges, &image, written, error)) return false;
  const OutputPart part{image.data(), image.size()};
  return output_file_replace(path, &part, 1, error);
}

}  // namespace ipconv
