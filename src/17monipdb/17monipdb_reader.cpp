// Reader of the source database file format; the layout is drawn in the header.
#include "17monipdb/17monipdb_reader.h"

#include <algorithm>
#include <cstdio>

#include "17monipdb/location_text.h"
#include "address/address.h"
#include "base/bytes.h"

namespace ipconv {
namespace {

// Release date given to a file whose last record carries none.
constexpr int kNoDateYear = 1899;
constexpr int kNoDateMonth = 12;
constexpr int kNoDateDay = 30;

const std::uint8_t* entry_at(const IpDatabase* db, std::uint32_t i) {
  return db->data + k17monipdbTableOffset + std::uint64_t{i} * k17monipdbEntrySize;
}

std::uint64_t text_area_offset(const IpDatabase* db) {
  return k17monipdbTableOffset + std::uint64_t{db->count} * k17monipdbEntrySize;
}

// Whether the range table of `db->count` entries lies inside the image.
bool table_fits(const IpDatabase* db) {
  return ByteReader(db->data, db->size, k17monipdbTableOffset).has(db->count, k17monipdbEntrySize);
}

// The first entry whose end does not come after the one before it, or
// `count` when every range starts where the last one ended.
std::uint32_t first_backward_entry(const IpDatabase* db) {
  for (std::uint32_t i = 1; i < db->count; ++i) {
    if (load_be32(entry_at(db, i)) <= load_be32(entry_at(db, i - 1))) return i;
  }
  return db->count;
}

// The whole range table and every text must lie inside the image, and the
// ends must go up; checked once here so that source_get can decode without
// checks of its own and no range it gives ends before it starts.
bool source_image_is_sound(const IpDatabase* db) {
  if (!table_fits(db)) return false;
  const ByteReader texts(db->data, db->size, text_area_offset(db));
  for (std::uint32_t i = 0; i < db->count; ++i) {
    const std::uint8_t* entry = entry_at(db, i);  // inside the table, which fits
    ByteReader text = texts;
    if (!text.skip(load_le24(entry + 4)) || !text.has(entry[7])) return false;
  }
  return first_backward_entry(db) == db->count;
}

std::uint32_t parse_version(const char* area) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (std::sscanf(area, "%4d%2d%2d", &year, &month, &day) != 3) {
    year = kNoDateYear;
    month = kNoDateMonth;
    day = kNoDateDay;
  }
  // Wraps like 32-bit integer arithmetic for out-of-range signed parts.
  return static_cast<std::uint32_t>(year) * 10000u + static_cast<std::uint32_t>(month) * 100u +
         static_cast<std::uint32_t>(day);
}

}  // namespace

bool source_open(IpDatabase* db) {
  if (db->data == nullptr) return false;
  ByteReader header(db->data, db->size);
  const std::uint32_t header_word = header.be32();
  if (!header.ok || header_word < k17monipdbHeaderBase) return false;
  db->count = (header_word - k17monipdbHeaderBase) >> 3;
  if (!source_image_is_sound(db)) {
    db->count = 0;
    return false;
  }

  IpRecord last{};
  db->version = 0;
  if (source_get(db, &last, db->count - 1)) db->version = parse_version(last.area);
  return db->count != 0;
}

std::string source_failure_reason(const IpDatabase* db) {
  const char* why;
  if (db->data == nullptr || db->size == 0) {
    why = "the file is empty";
  } else if (db->size < k17monipdbHeaderSize) {
    why = "shorter than its 4-byte header";
  } else if (load_be32(db->data) < k17monipdbHeaderBase) {
    why = "its header is not a count of entries";
  } else {
    IpDatabase probe = *db;
    probe.count = (load_be32(db->data) - k17monipdbHeaderBase) >> 3;
    if (probe.count == 0) {
      why = "it holds no entries";
    } else if (!table_fits(&probe)) {
      why = "its range table runs past the end of the file";
    } else if (const std::uint32_t i = first_backward_entry(&probe); i != probe.count) {
      return "its ranges run backwards: entry " + std::to_string(i) + " ends at " +
             dotted_address(load_be32(entry_at(db, i))) + ", entry " + std::to_string(i - 1) +
             " at " + dotted_address(load_be32(entry_at(db, i - 1)));
    } else {
      why = "a location text runs past the end of the file";
    }
  }
  return why;
}

bool source_get(IpDatabase* db, IpRecord* record, std::uint32_t position) {
  if (position >= db->count) return false;
  const std::uint8_t* entry = entry_at(db, position);
  record->start = position == 0 ? 0 : load_be32(entry - k17monipdbEntrySize) + 1;
  record->end = load_be32(entry);
  const std::uint8_t* text = db->data + text_area_offset(db) + load_le24(entry + 4);
  normalize_location_text(text, entry[7], record);
  return true;
}

bool source_find(IpDatabase* db, IpRecord* record, std::uint32_t address) {
  // The first entry to try for the address's first byte.
  ByteReader index(db->data, db->size, k17monipdbHeaderSize + (address >> 24) * 4);
  std::uint32_t i = index.le32();
  if (!index.ok) return false;
  while (i < db->count && load_be32(entry_at(db, i)) < address) ++i;
  return source_get(db, record, i);
}

std::uint32_t source_entry_of(const IpDatabase* db, std::uint32_t address) {
  if (db->size < k17monipdbTableOffset) return db->count;
  std::uint32_t i = load_le32(db->data + k17monipdbHeaderSize + (address >> 24) * 4);
  while (i < db->count && load_be32(entry_at(db, i)) < address) ++i;
  return std::min(i, db->count);
}

std::string_view source_raw_text(const IpDatabase* db, std::uint32_t entry) {
  const std::uint8_t* p = entry_at(db, entry);
  return {reinterpret_cast<const char*>(db->data + text_area_offset(db) + load_le24(p + 4)), p[7]};
}

std::uint32_t source_text_key(const IpDatabase* db, std::uint32_t entry) {
  const std::uint8_t* p = entry_at(db, entry);
  return load_le24(p + 4) | std::uint32_t{p[7]} << 24;
}

}  // namespace ipconv
