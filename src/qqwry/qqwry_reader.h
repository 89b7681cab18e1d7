// Reader of the qqwry.dat format as a database object: ours, and the files
// other tools write, which use forms ours never does:
//
//   - a location redirect (0x01) whose target begins with a country
//     redirect (0x02), or with another location redirect;
//   - an area that is itself a redirect, 0x01 as well as 0x02;
//   - an area redirect to offset 0, which reads as an empty area;
//   - records with no redirect at all.
//
// Redirects may point anywhere inside the record area; a chain of more than
// kMaxRedirectHops redirects is taken for a loop. Every offset is checked
// against the record area before it is read, and every text must end inside
// it. Texts are handed out in place: pointers into the image, which must
// outlive the object. The layout is drawn in qqwry_writer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ranges/ip_database.h"

namespace ipconv {

inline constexpr int kMaxRedirectHops = 16;

struct QqwryStats {
  std::uint32_t text_redirects = 0;  // 0x02: a country or area stored once and referred to
  std::uint32_t pair_redirects = 0;  // 0x01: a (country, area) pair referred to
};

// Whether the header of `data` matches its size, as in every qqwry.dat; a
// file whose header only looks like one (its index lies inside the file but
// does not end at its end) sets `*damaged` with the reason.
bool qqwry_image_matches(const std::uint8_t* data, std::size_t size, std::string* damaged);

// Reads the header: `count` is the number of index entries. False when the
// header does not match the file's size.
bool qqwry_reader_open(IpDatabase* db);
// The range of index entry `position`. False past the last entry, or when it
// cannot be read, and then the object's error says why ("a redirect loop")
// and where ("index entry 3, offset 1234").
bool qqwry_reader_get(IpDatabase* db, IpRecord* record, std::uint32_t position);
// The range holding `address`, by bisection over the index starts.
bool qqwry_reader_find(IpDatabase* db, IpRecord* record, std::uint32_t address);
void qqwry_reader_close(IpDatabase* db);

inline constexpr IpDatabaseOps qqwry_reader_ops = {
    .open = qqwry_reader_open,
    .get = qqwry_reader_get,
    .find = qqwry_reader_find,
    .close = qqwry_reader_close,
    .find6 = nullptr,
};

// A reader over `size` bytes at `data`, not yet opened.
IpDatabasePtr qqwry_reader_new(const std::uint8_t* data, std::size_t size);

// The redirects followed so far.
const QqwryStats& qqwry_reader_stats(const IpDatabase* db);

// One range read back, with its texts copied.
struct QqwryRange {
  std::uint32_t start;
  std::uint32_t end;
  std::string country;  // GBK
  std::string area;     // GBK
};

// Reads every range of the file image. False, with `*error` saying why and
// where, when the header does not match the file or a range cannot be read.
bool qqwry_read(const std::uint8_t* data, std::size_t size, std::vector<QqwryRange>* ranges,
                QqwryStats* stats, std::string* error);

}  // namespace ipconv
