// Reader of the source database file format.
//
//   offset 0      header_word        u32 big-endian; count = (header_word - 2052) / 8
//   offset 4      first_octet_index  256 x u32 little-endian entry positions
//   offset 1028   range table        count x SourceEntry (8 bytes each)
//   after it      text area          UTF-8 texts, reached through the entries
//
//   SourceEntry:  end u32 big-endian | text_offset u24 little-endian | text_length u8
//
// Entries store no start address: entry 0 starts at 0, entry i at the end of
// entry i - 1 plus 1. The reader works on the image in place; texts are
// returned in the shared buffers of location_text.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ranges/ip_database.h"

namespace ipconv {

inline constexpr std::uint32_t k17monipdbHeaderSize = 4;
inline constexpr std::uint32_t k17monipdbIndexSize = 256 * 4;
inline constexpr std::uint32_t k17monipdbTableOffset = k17monipdbHeaderSize + k17monipdbIndexSize;
inline constexpr std::uint32_t k17monipdbEntrySize = 4 + 3 + 1;  // end, text_offset, text_length
// header_word of a file with no entries: the table offset plus 1024.
inline constexpr std::uint32_t k17monipdbHeaderBase = k17monipdbTableOffset + 1024;

// Reads the header, checks that the range table and every text lie inside
// the image, and sets `count` and `version`. True when there are records.
bool source_open(IpDatabase* db);
bool source_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
// Why source_open refused `db`, in a short phrase ("its range table runs
// past the end of the file"), as every program words it after "damaged
// 17monipdb.dat file: ".
std::string source_failure_reason(const IpDatabase* db);
bool source_find(IpDatabase* db, IpRecord* record, std::uint32_t address);
// The entry source_find gives `address` (count when none), and an entry's
// raw text, as stored (of an image source_open took).
std::uint32_t source_entry_of(const IpDatabase* db, std::uint32_t address);
std::string_view source_raw_text(const IpDatabase* db, std::uint32_t entry);
// A key of an entry's text: its offset and length, the same for entries
// that share their text.
std::uint32_t source_text_key(const IpDatabase* db, std::uint32_t entry);

inline constexpr IpDatabaseOps source_ops = {
    .open = source_open,
    .get = source_get,
    .find = source_find,
    .close = nullptr,
    .find6 = nullptr,
};

}  // namespace ipconv
