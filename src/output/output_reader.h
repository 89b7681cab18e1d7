// Reader of the output database file format, apart from the writer: it
// follows the header, the index and every redirect as a user's tool would,
// and checks each step against the file's bounds. The layout is drawn in
// output_writer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ipconv {

struct OutputRange {
  std::uint32_t start;
  std::uint32_t end;
  std::string country;  // GBK
  std::string area;     // GBK
  std::uint32_t record_offset;
};

struct OutputStats {
  std::uint32_t text_redirects = 0;  // 0x02: a country or area stored once and referred to
  std::uint32_t pair_redirects = 0;  // 0x01: a (country, area) pair referred to
};

// A file image read range by range, in index order, keeping no list.
struct OutputCursor {
  const std::uint8_t* data = nullptr;
  std::uint32_t records_end = 0;  // the first index offset
  std::uint32_t count = 0;        // index entries
  std::uint32_t next = 0;         // the next index entry to read
  OutputStats stats;
};

// Checks the header against the file's size. False, with `*error` saying
// why, when they disagree.
bool output_cursor_open(const std::uint8_t* data, std::size_t size, OutputCursor* cursor,
                        std::string* error);

// Reads the next range into `*range` (its strings keep their storage). False
// at the end, with `*error` empty, or when the range cannot be read, with
// `*error` saying where and why: a text with no end inside the record area,
// or a redirect that does not point backwards.
bool output_cursor_next(OutputCursor* cursor, OutputRange* range, std::string* error);

// Reads every range of the file image. False, with `*error` saying where and
// why, when the header or index disagree with the file, a text has no end
// inside the record area, or a redirect does not point backwards.
bool output_read(const std::uint8_t* data, std::size_t size, std::vector<OutputRange>* ranges,
                 OutputStats* stats, std::string* error);

}  // namespace ipconv
