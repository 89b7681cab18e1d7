// Writer of the output database file format; the layout is drawn in the header.
#include "qqwry/qqwry_writer.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "platform/platform.h"
#include "qqwry/string_table.h"
#include "ranges/records_ahead.h"

namespace ipconv {
namespace {

struct StringTableFree {
  void operator()(StringTable* table) const { string_table_free(table); }
};

// The working state of one build. Countries and areas share the top-level
// table; each entry's child table holds the areas seen with that country.
class RecordWriter {
 public:
  explicit RecordWriter(QqwryImage* image)
      : records_(&image->records), index_(&image->index), top_(string_table_new(&store_)) {}

  // Appends one record and its index entry; false when an offset would not
  // fit in 24 bits.
  bool write(const IpRecord& record) {
    const std::uint32_t record_offset = current_offset();
    if (record_offset >= kQqwryOffsetLimit) return false;
    store_le32(byte_buffer_extend(records_, 4), record.end);
    const std::uint32_t location = record_offset + 4;

    // A pair placed before is always found again where it was placed; the
    // database's number for its texts, where it gives one, finds that
    // place without the tables.
    std::uint32_t* known = nullptr;
    if (record.texts != kUnknownTexts) {
      if (record.texts >= pair_offsets_.size()) {
        pair_offsets_.resize(std::size_t{record.texts} + 1, kNotPlaced);
      }
      known = &pair_offsets_[record.texts];
      if (*known != kNotPlaced) {
        if (!append_redirect(kModeLocationRedirect, *known)) return false;
        append_index(record.start, record_offset);
        return true;
      }
    }

    std::uint32_t area_if_inline;
    if (StringNode* country = string_table_find(top_.get(), record.country)) {
      Placement* placement = country->value;
      if (StringNode* pair = string_table_find(placement->child, record.area)) {
        if (known != nullptr) *known = pair->value->offset;
        if (!append_redirect(kModeLocationRedirect, pair->value->offset)) return false;
        append_index(record.start, record_offset);
        return true;
      }
      string_table_intern(placement->child, record.area)->value = placement_new(location, &store_);
      if (!append_redirect(kModeTextRedirect, placement->offset)) return false;
      area_if_inline = location + 4;
    } else {
      StringNode* node = string_table_intern(top_.get(), record.country);
      Placement* placement = node->value = placement_new(location, &store_);
      const std::uint32_t country_size = append_text(record.country);
      string_table_intern(placement->child, record.area)->value = placement_new(location, &store_);
      area_if_inline = location + country_size;
    }

    if (known != nullptr) *known = location;

    // The area part. Areas of fewer than 2 bytes always stay inline; from 2
    // bytes on, a known area is redirected, although a 2-byte area inline (3
    // bytes) is shorter than the redirect (4): files in this format do so.
    StringNode* area = string_table_find(top_.get(), record.area);
    const bool long_enough = record.area[0] != '\0' && record.area[1] != '\0';
    if (area != nullptr && long_enough) {
      if (!append_redirect(kModeTextRedirect, area->value->offset)) return false;
    } else {
      if (area == nullptr) {
        string_table_intern(top_.get(), record.area)->value =
            placement_new(area_if_inline, &store_);
      }
      append_text(record.area);
    }
    append_index(record.start, record_offset);
    return true;
  }

  std::uint32_t current_offset() const { return kQqwryHeaderSize + records_->length; }

  // A hint for a record written soon: where its texts will be looked up in
  // the top-level table, or, once that is in the cache, the keys found
  // there. Nothing for texts already placed.
  void prefetch(const IpRecord& record, bool keys) const {
    if (record.texts != kUnknownTexts && record.texts < pair_offsets_.size() &&
        pair_offsets_[record.texts] != kNotPlaced) {
      return;
    }
    string_table_prefetch(top_.get(), record.country, keys);
    string_table_prefetch(top_.get(), record.area, keys);
  }

 private:
  // Appends the text and its NUL; returns the bytes appended.
  std::uint32_t append_text(const char* text) {
    const auto size = static_cast<std::uint32_t>(std::strlen(text) + 1);
    byte_buffer_append(records_, text, size);
    return size;
  }

  bool append_redirect(std::uint8_t mode, std::uint32_t target) {
    if (target >= kQqwryOffsetLimit) return false;
    std::uint8_t* p = byte_buffer_extend(records_, 4);
    p[0] = mode;
    store_le24(p + 1, target);
    return true;
  }

  void append_index(std::uint32_t start, std::uint32_t record_offset) {
    std::uint8_t* p = byte_buffer_extend(index_, kQqwryIndexEntrySize);
    store_le32(p, start);
    store_le24(p + 4, record_offset);
  }

  ByteBuffer* records_;
  ByteBuffer* index_;
  static constexpr std::uint32_t kNotPlaced = 0xFFFFFFFFu;
  std::vector<std::uint32_t> pair_offsets_;  // by the database's number for the texts
  KeyStore store_;                           // declared before the table, so it outlives it
  std::unique_ptr<StringTable, StringTableFree> top_;
};

}  // namespace

bool qqwry_build(IpDatabase* db, QqwryImage* image) {
  RecordWriter writer(image);
  // Records are read a few ahead of the one being written, so that the
  // table entries their texts will need are on their way into the cache.
  RecordsAhead records(db);
  while (const IpRecord* record =
             records.next([&](const IpRecord& r) { writer.prefetch(r, false); },
                          [&](const IpRecord& r) { writer.prefetch(r, true); })) {
    if (!writer.write(*record)) return false;
  }
  const std::uint32_t first_index = writer.current_offset();
  store_le32(image->header, first_index);
  store_le32(image->header + 4, first_index + image->index.length - kQqwryIndexEntrySize);
  return true;
}

std::vector<std::uint8_t> qqwry_image_bytes(const QqwryImage& image) {
  std::vector<std::uint8_t> bytes(image.header, image.header + kQqwryHeaderSize);
  bytes.reserve(std::size_t{kQqwryHeaderSize} + image.records.length + image.index.length);
  for (const ByteBuffer* area : {&image.records, &image.index}) {
    if (area->length != 0) bytes.insert(bytes.end(), area->data, area->data + area->length);
  }
  return bytes;
}

QqwryResult write_output_database(IpDatabase* db, std::string* error,
                                  const std::filesystem::path& path) {
  QqwryImage image;
  if (!qqwry_build(db, &image)) return QqwryResult::kTooLarge;
  const OutputPart parts[] = {
      {image.header, 4},
      {image.header + 4, 4},
      {image.records.data, image.records.length},
      {image.index.data, image.index.length},
  };
  if (!output_file_replace(path, parts, std::size(parts), error)) {
    return QqwryResult::kWriteFailed;
  }
  return QqwryResult::kWritten;
}

}  // namespace ipconv
