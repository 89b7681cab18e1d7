// Reader of the output database file format.
#include "output/output_reader.h"

#include <cstring>

#include "base/bytes.h"

namespace ipconv {
namespace {

constexpr std::uint32_t kHeaderSize = 8;
constexpr std::uint32_t kIndexEntrySize = 7;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::uint32_t records_end, OutputStats* stats,
         std::string* error)
      : data_(data), records_end_(records_end), stats_(stats), error_(error) {}

  bool read_range(std::uint32_t record_offset, OutputRange* range) {
    if (record_offset < kHeaderSize || record_offset > records_end_ - 4) {
      return fail(record_offset, "record offset outside the record area");
    }
    range->record_offset = record_offset;
    range->end = load_le32(data_ + record_offset);
    const std::uint32_t location = record_offset + 4;
    if (location >= records_end_) return fail(location, "location data outside the record area");
    if (data_[location] == 0x01) {
      std::uint32_t pair;
      if (!redirect_target(location, &pair)) return false;
      if (data_[pair] == 0x01) return fail(location, "location redirect to another one");
      ++stats_->pair_redirects;
      return read_location(pair, range);
    }
    return read_location(location, range);
  }

 private:
  // A country (inline or redirected) followed by an area part.
  bool read_location(std::uint32_t at, OutputRange* range) {
    std::uint32_t area_at;
    if (data_[at] == 0x02) {
      std::uint32_t target;
      if (!redirect_target(at, &target) || !read_text(target, &range->country, nullptr)) {
        return false;
      }
      ++stats_->text_redirects;
      area_at = at + 4;
    } else if (!read_text(at, &range->country, &area_at)) {
      return false;
    }
    if (area_at >= records_end_) return fail(area_at, "area outside the record area");
    if (data_[area_at] == 0x01 || data_[area_at] == 0x02) {
      std::uint32_t target;
      if (!redirect_target(area_at, &target)) return false;
      ++stats_->text_redirects;
      return read_text(target, &range->area, nullptr);
    }
    return read_text(area_at, &range->area, nullptr);
  }

  bool redirect_target(std::uint32_t at, std::uint32_t* target) {
    if (at > records_end_ - 4) return fail(at, "redirect cut off by the end of the record area");
    *target = load_le24(data_ + at + 1);
    if (*target >= at) return fail(at, "redirect that does not point backwards");
    if (*target < kHeaderSize) return fail(at, "redirect into the header");
    return true;
  }

  bool read_text(std::uint32_t at, std::string* text, std::uint32_t* after) {
    const void* nul = std::memchr(data_ + at, 0, records_end_ - at);
    if (nul == nullptr) return fail(at, "text without an end inside the record area");
    const auto length =
        static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(nul) - (data_ + at));
    text->assign(reinterpret_cast<const char*>(data_ + at), length);
    if (after != nullptr) *after = at + length + 1;
    return true;
  }

  bool fail(std::uint32_t at, const char* why) {
    *error_ = "offset " + std::to_string(at) + ": " + why;
    return false;
  }

  const std::uint8_t* data_;
  std::uint32_t records_end_;
  OutputStats* stats_;
  std::string* error_;
};

}  // namespace

bool output_cursor_open(const std::uint8_t* data, std::size_t size, OutputCursor* cursor,
                        std::string* error) {
  *cursor = OutputCursor{};
  if (size < kHeaderSize) {
    *error = "file shorter than its 8-byte header";
    return false;
  }
  if (size > UINT32_MAX) {
    *error = "file over 4 GiB";
    return false;
  }
  const std::uint32_t first = load_le32(data);
  const std::uint32_t last = load_le32(data + 4);
  const std::int64_t span = std::int64_t{last} - first + kIndexEntrySize;
  if (first < kHeaderSize || first > size || span < 0 || span % kIndexEntrySize != 0 ||
      std::int64_t{first} + span != static_cast<std::int64_t>(size)) {
    *error = "header does not match the file: first index " + std::to_string(first) +
             ", last index " + std::to_string(last) + ", size " + std::to_string(size);
    return false;
  }
  cursor->data = data;
  cursor->records_end = first;
  cursor->count = static_cast<std::uint32_t>(span / kIndexEntrySize);
  return true;
}

bool output_cursor_next(OutputCursor* cursor, OutputRange* range, std::string* error) {
  error->clear();
  if (cursor->next >= cursor->count) return false;
  const std::uint32_t i = cursor->next++;
  const std::uint8_t* entry = cursor->data + cursor->records_end + std::size_t{i} * kIndexEntrySize;
  range->start = load_le32(entry);
  Reader reader(cursor->data, cursor->records_end, &cursor->stats, error);
  if (!reader.read_range(load_le24(entry + 4), range)) {
    *error = "index entry " + std::to_string(i) + ": " + *error;
    cursor->next = cursor->count;  // nothing past a damaged range
    return false;
  }
  return true;
}

bool output_read(const std::uint8_t* data, std::size_t size, std::vector<OutputRange>* ranges,
                 OutputStats* stats, std::string* error) {
  ranges->clear();
  *stats = OutputStats{};
  OutputCursor cursor;
  if (!output_cursor_open(data, size, &cursor, error)) return false;
  ranges->resize(cursor.count);
  for (OutputRange& range : *ranges) {
    if (!output_cursor_next(&cursor, &range, error)) return false;
  }
  *stats = cursor.stats;
  return true;
}

}  // namespace ipconv
